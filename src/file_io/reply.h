#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace velm::file_io {

using Json = nlohmann::json;

// Reason codes of local documents. Each is sent to the page as it stands.
namespace codes {
inline constexpr std::string_view open_empty = "reader.native-open-empty";
inline constexpr std::string_view file_unavailable = "reader.native-file-unavailable";
inline constexpr std::string_view file_size_limit = "reader.native-file-size-limit";
inline constexpr std::string_view file_count_limit = "reader.native-file-count-limit";
inline constexpr std::string_view file_path_unavailable = "reader.native-file-path-unavailable";
inline constexpr std::string_view picker_failed = "reader.native-picker-failed";
inline constexpr std::string_view selection_unavailable = "reader.native-selection-unavailable";
inline constexpr std::string_view session_unavailable = "reader.native-session-unavailable";
inline constexpr std::string_view save_failed = "reader.native-save-failed";
inline constexpr std::string_view sample_unavailable = "reader.native-sample-unavailable";
} // namespace codes

// The one message every `failed` reply carries, whatever its code.
inline constexpr std::string_view failed_message = "原生文件操作未完成。";

// {"error":{"code":code,"message":...},"status":"failed"}
Json failed(std::string_view code);

// {"status":"denied"}: the reply to a caller that `allowed` refused.
Json denied();

// {"error":{"code":code},"status":"denied"}: an identifier the page named is gone.
Json denied(std::string_view code);

// {"status":"cancelled"}
Json cancelled();

// {"status":"available"} with `data` when given.
Json available();
Json available(Json data);

} // namespace velm::file_io
