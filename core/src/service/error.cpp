/*
 * Builds the service layer's errors and turns them into text. A ServiceError is one flat record:
 * its kind says which of the fields (source, path, url, id and so on) carry meaning. The named
 * factories below set the kind together with the fields that belong to it, mostly through the
 * small helpers in the unnamed namespace. Later to_string() renders a readable sentence and
 * debug() a structured form, and both switch on the kind and read just the fields it uses. A new
 * kind therefore needs matching changes in the name table, a factory and both switches.
 */
#include "core/src/service/error.h"

#include "core/src/stack_trace.h"
#include "core/src/text.h"
#include "db/src/database.h"

#include <array>
#include <fmt/format.h>

namespace velkyn::core {
namespace {

// Indexed by the numeric value of ErrorKind, so the names must stand in the same order as the
// enumerators. Swapping two entries still compiles but makes kind_name() and debug() report the
// wrong kind.
constexpr std::array kKindNames = {
    "ReadConfiguration",
    "WriteResult",
    "ConfigLoad",
    "ConfigParse",
    "ConfigWriteFormat",
    "ConfigWrite",
    "DbGet",
    "DbPutError",
    "NonRecordNotInserted",
    "DbDelete",
    "ApiGetUrl",
    "ApiParseResponse",
    "ApiEmptyResponse",
    "ApiDeserialize",
    "ApiUpstream",
    "AddonDirMetadata",
    "AddonMetadataFile",
    "AddonMetadataFileMissing",
    "AddonDelete",
    "AddonDownloadTmpFile",
    "AddonDownloadTmpFileRead",
    "AddonDownloadTmpFileWrite",
    "AddonDownloadZipCreate",
    "AddonDownloadZipRead",
    "AddonDownloadZipExtract",
    "AddonDownloadHash",
    "HarvestMapDataNotInstalled",
    "AddonNotFound",
    "AddonMissingDownloadUrl",
    "Bare",
};
// Ties the table's length to the enum: with 30 names, Bare must have the value 29. An enumerator
// added before Bare without a name stops the build. This holds only while Bare stays the last one,
// and it checks the count, not the order.
static_assert(kKindNames.size() == static_cast<std::size_t>(ErrorKind::Bare) + 1);

// Fields the caller does not set afterwards keep the values a default-constructed ServiceError
// has.
ServiceError make(ErrorKind kind) {
    ServiceError error;
    error.kind = kind;
    return error;
}

// Stores the path as display text rather than as a filesystem path, so the renderers can print it
// without converting it again. Directory errors use the same field.
ServiceError with_source_path(ErrorKind kind, std::string source, const std::filesystem::path& path) {
    auto error = make(kind);
    error.source = std::move(source);
    error.path = display_path(path);
    return error;
}

// Takes the text by value and moves it on, so a factory that hands over a temporary causes no
// extra copy.
ServiceError with_source(ErrorKind kind, std::string source) {
    auto error = make(kind);
    error.source = std::move(source);
    return error;
}

// The source comes before the url; both are plain strings, so the compiler does not notice if they
// are swapped.
ServiceError with_source_url(ErrorKind kind, std::string source, std::string url) {
    auto error = make(kind);
    error.source = std::move(source);
    error.url = std::move(url);
    return error;
}

} // namespace

// The view points at a string literal and stays valid for the whole run. A value beyond the table
// makes at() throw std::out_of_range instead of reading past the end. The overload for FindingKind
// lives in the same namespace, and the argument's type selects between them.
std::string_view kind_name(ErrorKind kind) {
    return kKindNames.at(static_cast<std::size_t>(kind));
}

// Gives the path as UTF-8 on every platform, where path.string() would use the narrow system
// encoding on Windows. u8string() yields char8_t units, so the bytes are reinterpreted and copied
// by length into an ordinary string while the local is still alive.
std::string display_path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The message for people. Each case reads the fields its factory fills; the others are ignored
// even if set. The switch has no default, which lets compilers that check enum switches warn about
// a kind without a case.
std::string ServiceError::to_string() const {
    switch (kind) {
    case ErrorKind::ReadConfiguration:
        return fmt::format("Unable to read configuration from {}: {}", path, source);
    case ErrorKind::WriteResult:
        return fmt::format("Unable to write result to {}: {}", path, source);
    case ErrorKind::ConfigLoad:
        return fmt::format("Unable to load config at {}: {}", path, source);
    case ErrorKind::ConfigParse:
        return fmt::format("Unable to parse config at {}: {}", path, source);
    case ErrorKind::ConfigWriteFormat:
        return fmt::format("Unable to serialize config at {}: {}", path, source);
    case ErrorKind::ConfigWrite:
        return fmt::format("Unable to write config at {}: {}", path, source);
    case ErrorKind::DbGet:
        return fmt::format("DbGet error: {}", source);
    case ErrorKind::DbPutError:
        return fmt::format("DbPut error: {}", source);
    case ErrorKind::NonRecordNotInserted:
        return "DbPut error but not NonRecordNotInserted";
    case ErrorKind::DbDelete:
        return fmt::format("DbDelete error: {}", source);
    // A known status is padded to three digits, so 404 prints as '404' and 7 as '007'. Without a
    // status the text says 'Unknown'.
    case ErrorKind::ApiGetUrl:
        return fmt::format("Error '{}' getting url {}: {}",
                           http_status ? fmt::format("{:03}", *http_status) : std::string("Unknown"), url,
                           source);
    case ErrorKind::ApiParseResponse:
        return fmt::format("Error parsing response from url {}: {}", url, source);
    case ErrorKind::ApiEmptyResponse:
        return fmt::format("Empty response from url {}", url);
    case ErrorKind::ApiDeserialize:
        return fmt::format("Error deserializing response from url {}: {}", url, source);
    case ErrorKind::ApiUpstream:
        return fmt::format("AddOn site returned error '{}' for url {}", message, url);
    case ErrorKind::AddonDirMetadata:
        return fmt::format("Error with addon directory metadata {}: {}", path, source);
    case ErrorKind::AddonMetadataFile:
        return fmt::format("Error with addon metadata file {}: {}", path, source);
    case ErrorKind::AddonMetadataFileMissing:
        return fmt::format("Missing metadata file for addon: {}", addon);
    case ErrorKind::AddonDelete:
        return fmt::format("Error deleting addon directory {}: {}", path, source);
    case ErrorKind::AddonDownloadTmpFile:
        return fmt::format("Error creating temp file: {}", source);
    case ErrorKind::AddonDownloadTmpFileRead:
        return fmt::format("Error reading temp file: {}", source);
    case ErrorKind::AddonDownloadTmpFileWrite:
        return fmt::format("Error writing temp file: {}", source);
    case ErrorKind::AddonDownloadZipCreate:
        return fmt::format("Error getting zip file: {}", source);
    // Here the file is a number, not a path, unlike in the extraction error below.
    case ErrorKind::AddonDownloadZipRead:
        return fmt::format("Error reading zip file at {}: {}", file, source);
    case ErrorKind::AddonDownloadZipExtract:
        return fmt::format("Error extracting from zip file at {}: {}", path, source);
    case ErrorKind::AddonDownloadHash:
        return fmt::format("Error with file hash for: {} -> Expected: {} Actual: {}", file_name,
                           expected_hash, actual_hash);
    case ErrorKind::HarvestMapDataNotInstalled:
        return "HarvestMap-Data needs to be installed before updating pin data";
    case ErrorKind::AddonNotFound:
        return fmt::format("Addon {} not found", id);
    case ErrorKind::AddonMissingDownloadUrl:
        return fmt::format("Addon {} has no download URL", id);
    // The text is passed through with no prefix, so the caller's wording is the entire message.
    case ErrorKind::Bare:
        return source;
    }
    // Every kind in the table returns from its own case above. This line gives a kind added later
    // without a case at least its name, and gives the function a return on every path.
    return std::string(kind_name(kind));
}

// The form for logs and diagnosis: the kind's name followed by its labelled fields. For
// AddonNotFound with id 7, fields becomes " id: 7" and the result is "AddonNotFound { id: 7 }".
std::string ServiceError::debug() const {
    std::string fields;
    const auto add = [&fields](std::string_view name, const std::string& value) {
        // The first field brings the blank that follows the opening brace; each later one brings
        // the comma. Callers of add() thus need not know their position.
        fields += fields.empty() ? " " : ", ";
        fields += name;
        fields += ": ";
        fields += value;
    };
    switch (kind) {
    case ErrorKind::ReadConfiguration:
    case ErrorKind::WriteResult:
    case ErrorKind::ConfigLoad:
    case ErrorKind::ConfigParse:
    case ErrorKind::ConfigWriteFormat:
    case ErrorKind::ConfigWrite:
    case ErrorKind::AddonMetadataFile:
    case ErrorKind::AddonDownloadZipExtract:
        add("source", debug_quoted(source));
        add("path", debug_quoted(path));
        break;
    // Same path field as above, but labelled dir because these kinds concern a directory.
    case ErrorKind::AddonDirMetadata:
    case ErrorKind::AddonDelete:
        add("source", debug_quoted(source));
        add("dir", debug_quoted(path));
        break;
    case ErrorKind::DbGet:
    case ErrorKind::DbDelete:
    case ErrorKind::AddonDownloadTmpFile:
    case ErrorKind::AddonDownloadTmpFileRead:
    case ErrorKind::AddonDownloadTmpFileWrite:
    case ErrorKind::AddonDownloadZipCreate:
    case ErrorKind::Bare:
        add("source", debug_quoted(source));
        break;
    // The stack trace appears only in this form; to_string() leaves it out.
    case ErrorKind::DbPutError:
        add("source", debug_quoted(source));
        add("backtrace", debug_quoted(backtrace));
        break;
    // The HTTP status is not among the fields here; to_string() prints it.
    case ErrorKind::ApiGetUrl:
        add("source", debug_quoted(source));
        add("url", debug_quoted(url));
        break;
    case ErrorKind::ApiParseResponse:
    case ErrorKind::ApiDeserialize:
        add("source", debug_quoted(source));
        add("url", debug_quoted(url));
        break;
    case ErrorKind::ApiEmptyResponse:
        add("url", debug_quoted(url));
        break;
    case ErrorKind::ApiUpstream:
        add("url", debug_quoted(url));
        add("message", debug_quoted(message));
        break;
    case ErrorKind::AddonMetadataFileMissing:
        add("addon", debug_quoted(addon));
        break;
    // Numbers are added unquoted, strings through debug_quoted().
    case ErrorKind::AddonDownloadZipRead:
        add("source", debug_quoted(source));
        add("file", std::to_string(file));
        break;
    case ErrorKind::AddonDownloadHash:
        add("file_name", debug_quoted(file_name));
        add("expected_hash", debug_quoted(expected_hash));
        add("actual_hash", debug_quoted(actual_hash));
        break;
    case ErrorKind::AddonNotFound:
    case ErrorKind::AddonMissingDownloadUrl:
        add("id", std::to_string(id));
        break;
    // These kinds carry no data, so fields stays empty and the result is the bare name without
    // braces.
    case ErrorKind::NonRecordNotInserted:
    case ErrorKind::HarvestMapDataNotInstalled:
        break;
    }
    // Doubled braces are fmt's escape for literal ones: "{{" opens, the middle "{}" takes the
    // fields, and " }}" closes after a blank.
    return fields.empty() ? std::string(kind_name(kind)) : fmt::format("{} {{{} }}", kind_name(kind), fields);
}

ServiceError ServiceError::read_configuration(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::ReadConfiguration, std::move(source), path);
}
ServiceError ServiceError::write_result(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::WriteResult, std::move(source), path);
}
ServiceError ServiceError::config_load(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::ConfigLoad, std::move(source), path);
}
ServiceError ServiceError::config_parse(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::ConfigParse, std::move(source), path);
}
// For a configuration that could not be turned into text; config_write below is for one that could
// not be written to disk.
ServiceError ServiceError::config_write_format(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::ConfigWriteFormat, std::move(source), path);
}
ServiceError ServiceError::config_write(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::ConfigWrite, std::move(source), path);
}
ServiceError ServiceError::db_get(std::string source) {
    return with_source(ErrorKind::DbGet, std::move(source));
}
// The trace is taken while the error is being created, because the stack that led to the failure
// is gone by the time someone prints the error.
ServiceError ServiceError::db_put(std::string source) {
    auto error = with_source(ErrorKind::DbPutError, std::move(source));
    // This function's own frame says nothing about the failed write.
    error.backtrace = capture_stack_trace(1);
    return error;
}
ServiceError ServiceError::non_record_not_inserted() {
    return make(ErrorKind::NonRecordNotInserted);
}
ServiceError ServiceError::db_delete(std::string source) {
    return with_source(ErrorKind::DbDelete, std::move(source));
}
// Pass an empty status when no HTTP answer arrived; the message then shows 'Unknown' in its place.
ServiceError ServiceError::api_get_url(std::string source, std::string url, std::optional<int> status) {
    auto error = with_source_url(ErrorKind::ApiGetUrl, std::move(source), std::move(url));
    error.http_status = status;
    return error;
}
ServiceError ServiceError::api_parse_response(std::string source, std::string url) {
    return with_source_url(ErrorKind::ApiParseResponse, std::move(source), std::move(url));
}
ServiceError ServiceError::api_empty_response(std::string url) {
    auto error = make(ErrorKind::ApiEmptyResponse);
    error.url = std::move(url);
    return error;
}
ServiceError ServiceError::api_deserialize(std::string source, std::string url) {
    return with_source_url(ErrorKind::ApiDeserialize, std::move(source), std::move(url));
}
// The url comes first here, while the other API factories that take two strings expect the source
// first.
ServiceError ServiceError::api_upstream(std::string url, std::string message) {
    auto error = make(ErrorKind::ApiUpstream);
    error.url = std::move(url);
    error.message = std::move(message);
    return error;
}
ServiceError ServiceError::addon_dir_metadata(std::string source, const std::filesystem::path& dir) {
    return with_source_path(ErrorKind::AddonDirMetadata, std::move(source), dir);
}
ServiceError ServiceError::addon_metadata_file(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::AddonMetadataFile, std::move(source), path);
}
// Takes the add-on's name rather than a path, since there is no file to point to.
ServiceError ServiceError::addon_metadata_file_missing(std::string addon) {
    auto error = make(ErrorKind::AddonMetadataFileMissing);
    error.addon = std::move(addon);
    return error;
}
ServiceError ServiceError::addon_delete(std::string source, const std::filesystem::path& dir) {
    return with_source_path(ErrorKind::AddonDelete, std::move(source), dir);
}
ServiceError ServiceError::addon_download_tmp_file(std::string source) {
    return with_source(ErrorKind::AddonDownloadTmpFile, std::move(source));
}
ServiceError ServiceError::addon_download_tmp_file_read(std::string source) {
    return with_source(ErrorKind::AddonDownloadTmpFileRead, std::move(source));
}
ServiceError ServiceError::addon_download_tmp_file_write(std::string source) {
    return with_source(ErrorKind::AddonDownloadTmpFileWrite, std::move(source));
}
ServiceError ServiceError::addon_download_zip_create(std::string source) {
    return with_source(ErrorKind::AddonDownloadZipCreate, std::move(source));
}
ServiceError ServiceError::addon_download_zip_read(std::string source, std::uint64_t file) {
    auto error = with_source(ErrorKind::AddonDownloadZipRead, std::move(source));
    error.file = file;
    return error;
}
ServiceError ServiceError::addon_download_zip_extract(std::string source, const std::filesystem::path& path) {
    return with_source_path(ErrorKind::AddonDownloadZipExtract, std::move(source), path);
}
// Three strings in a row: name, expected hash, actual hash. Swapping the last two compiles but
// makes the message blame the wrong value.
ServiceError ServiceError::addon_download_hash(std::string file_name, std::string expected_hash,
                                               std::string actual_hash) {
    auto error = make(ErrorKind::AddonDownloadHash);
    error.file_name = std::move(file_name);
    error.expected_hash = std::move(expected_hash);
    error.actual_hash = std::move(actual_hash);
    return error;
}
ServiceError ServiceError::harvestmap_data_not_installed() {
    return make(ErrorKind::HarvestMapDataNotInstalled);
}
ServiceError ServiceError::addon_not_found(std::int32_t id) {
    auto error = make(ErrorKind::AddonNotFound);
    error.id = id;
    return error;
}
ServiceError ServiceError::addon_missing_download_url(std::int32_t id) {
    auto error = make(ErrorKind::AddonMissingDownloadUrl);
    error.id = id;
    return error;
}

// For a failure that fits no other kind; the text should read as a complete message by itself.
ServiceError ServiceError::bare(std::string source) {
    return with_source(ErrorKind::Bare, std::move(source));
}

// The DbError overloads keep only the database's message and forward to the string versions, so
// both routes give the same kind and fields.
ServiceError ServiceError::db_get(const db::DbError& error) {
    return db_get(error.message);
}
// Goes through the string version, so a stack trace is recorded on this route too.
ServiceError ServiceError::db_put(const db::DbError& error) {
    return db_put(error.message);
}
ServiceError ServiceError::db_delete(const db::DbError& error) {
    return db_delete(error.message);
}
ServiceError ServiceError::bare(const db::DbError& error) {
    return bare(error.message);
}

} // namespace velkyn::core
