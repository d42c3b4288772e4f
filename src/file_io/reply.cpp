/*
 * Builds the JSON objects that commands answer with, told apart by their status. A refused caller
 * learns no reason, while a failure or a vanished identifier carries a code.
 */
#include "file_io/reply.h"

namespace velm::file_io {

Json failed(std::string_view code)
{
    return Json{{"status", "failed"}, {"error", Json{{"code", code}, {"message", failed_message}}}};
}

Json denied()
{
    return Json{{"status", "denied"}};
}

Json denied(std::string_view code)
{
    return Json{{"status", "denied"}, {"error", Json{{"code", code}}}};
}

Json cancelled()
{
    return Json{{"status", "cancelled"}};
}

Json available()
{
    return Json{{"status", "available"}};
}

Json available(Json data)
{
    return Json{{"status", "available"}, {"data", std::move(data)}};
}

} // namespace velm::file_io
