// The bookshelf file as read back from the data folder.
#include "file_io/bookshelf_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto entries = velm::file_io::parse_bookshelf_text(velm::fuzz::as_text(data, size));
    if (entries)
        velm::fuzz::check(entries->size() <= size);
    return 0;
}
