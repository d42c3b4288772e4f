/*
 * Resolves a URL reference against a base URL using plain string work. Both texts are split into
 * components, the target is put together from the two sets, and the components are joined again.
 * Dot segments are removed from the reference's path, after merging with the base's directory
 * where the path is relative. Components that are absent stay distinct from empty ones the whole
 * way, so the joined text has a "?" or "#" exactly where the chosen components had one. There is
 * no shared state.
 */
#include "library/url_reference.h"

namespace velm::library {

namespace {

// The five components of RFC 3986 section 3; a missing component is not the
// same as an empty one, hence the optionals.
struct Parts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c)
{
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits as the regular expression of RFC 3986 appendix B does, except that a
// scheme must be well formed to count as one.
Parts split(std::string_view text)
{
    Parts parts;
    // The fragment is cut off first, then the query, so their contents cannot be mistaken for
    // other delimiters: "a?b#c?d" gives path "a", query "b" and fragment "c?d".
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    auto colon = text.find(':');
    // A colon after a slash belongs to the path, so "a/b:c" has no scheme. Neither has "1a:b",
    // since a scheme starts with a letter.
    if (colon != std::string_view::npos && colon > 0 && is_alpha(text.front()) &&
        text.substr(0, colon).find('/') == std::string_view::npos) {
        bool well_formed = true;
        for (char c : text.substr(0, colon))
            well_formed = well_formed && is_scheme_char(c);
        if (well_formed) {
            parts.scheme = std::string(text.substr(0, colon));
            text = text.substr(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        // With no slash left, the whole rest is the authority and the path is empty. "///p" gives
        // an authority that is present but empty, and path "/p".
        auto slash = text.find('/');
        parts.authority = std::string(text.substr(0, slash));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = std::string(text);
    return parts;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input)
{
    std::string output;
    // Each pass shortens the input or ends it. For "/a/b/../c" the output grows to "/a/b", then
    // "/../" drops "/b" and leaves "/c" as input, which gives "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            // At the root there is no segment left to drop: the output stays empty, so "/../x"
            // becomes "/x".
            auto last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts behind a leading slash. Starting at 0 would find that slash
            // itself, give an empty segment and never finish.
            auto next = input.find('/', input.front() == '/' ? 1 : 0);
            auto segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string merge(const Parts& base, std::string_view reference_path)
{
    if (base.authority && base.path.empty())
        return "/" + std::string(reference_path);
    // Everything after the last slash of the base is replaced: "/a/b" with "c" gives "/a/c".
    auto slash = base.path.rfind('/');
    if (slash == std::string::npos)
        return std::string(reference_path);
    return base.path.substr(0, slash + 1) + std::string(reference_path);
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> resolve_url_reference(std::string_view base_text, std::string_view reference_text)
{
    reference_text = trim_blanks(reference_text);
    // A reference of only spaces and tabs counts as empty too.
    if (reference_text.empty())
        return std::nullopt;
    const Parts base = split(base_text);
    if (!base.scheme)
        return std::nullopt;
    const Parts reference = split(reference_text);

    // RFC 3986 section 5.2.2, strict form.
    Parts target;
    // Strict means that a scheme equal to the base's is not ignored: "https:p" against an https
    // base stays "https:p" and takes no host from it.
    if (reference.scheme) {
        target = reference;
        target.path = remove_dot_segments(reference.path);
    } else {
        if (reference.authority) {
            target.authority = reference.authority;
            target.path = remove_dot_segments(reference.path);
            target.query = reference.query;
        } else {
            if (reference.path.empty()) {
                target.path = base.path;
                target.query = reference.query ? reference.query : base.query;
            } else {
                // The chosen path is a temporary string that lives until this statement ends, long
                // enough for the view passed to the call.
                target.path = remove_dot_segments(reference.path.starts_with("/") ? reference.path
                                                                                 : merge(base, reference.path));
                target.query = reference.query;
            }
            target.authority = base.authority;
        }
        target.scheme = base.scheme;
    }
    // The base's fragment is never inherited.
    target.fragment = reference.fragment;

    // Section 5.3.
    std::string out = *target.scheme + ":";
    if (target.authority)
        out += "//" + *target.authority;
    out += target.path;
    if (target.query)
        out += "?" + *target.query;
    if (target.fragment)
        out += "#" + *target.fragment;
    return out;
}

} // namespace velm::library
