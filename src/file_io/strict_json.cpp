#include "file_io/strict_json.h"

#include <string>
#include <vector>

namespace velm::file_io {

namespace {

using Json = nlohmann::json;

// A DOM builder for nlohmann's SAX parser that notices repeated keys. It
// mirrors the library's own builder, with one flag per open object.
class StrictBuilder {
public:
    explicit StrictBuilder(DuplicateKeys duplicates)
        : m_duplicates(duplicates)
    {
    }

    Json take_root() { return std::move(m_root); }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t)
    {
        if (m_open.size() >= max_json_nesting)
            return false;
        Json* object = put_container(Json::object());
        m_open.push_back({object, false});
        return true;
    }

    bool key(Json::string_t& name)
    {
        auto& top = m_open.back();
        if (m_duplicates != DuplicateKeys::keep_last && top.value->contains(name)) {
            if (m_duplicates == DuplicateKeys::reject_text)
                return false;
            top.spoilt = true;
        }
        // A repeated key overwrites the earlier member; the object is discarded
        // when it closes, so which one survives does not matter.
        m_slot = &(*top.value)[name];
        return true;
    }

    bool end_object()
    {
        if (m_open.back().spoilt)
            *m_open.back().value = Json(Json::value_t::discarded);
        m_open.pop_back();
        return true;
    }

    bool start_array(std::size_t)
    {
        if (m_open.size() >= max_json_nesting)
            return false;
        Json* array = put_container(Json::array());
        m_open.push_back({array, false});
        return true;
    }

    bool end_array()
    {
        m_open.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        Json* value;
        bool spoilt;
    };

    bool put(Json value)
    {
        put_container(std::move(value));
        return true;
    }

    // Places a value where the grammar says the next one goes and returns it,
    // so that containers can be filled in place.
    Json* put_container(Json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json* parent = m_open.back().value;
        if (parent->is_array()) {
            parent->push_back(std::move(value));
            return &parent->back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    DuplicateKeys m_duplicates;
    Json m_root;
    std::vector<Open> m_open;
    Json* m_slot = nullptr;
};

} // namespace

std::optional<nlohmann::json> parse_strict_json(std::string_view text, DuplicateKeys duplicates)
{
    StrictBuilder builder(duplicates);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception&) {
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return builder.take_root();
}

} // namespace velm::file_io
