// The error value of the configuration, the catalogue client and every add-on service operation.
// Plain values: safe to create, copy and read on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::db {
struct DbError;
}

namespace velkyn::core {

enum class ErrorKind {
    ReadConfiguration,
    WriteResult,
    ConfigLoad,
    ConfigParse,
    ConfigWriteFormat,
    ConfigWrite,
    DbGet,
    DbPutError,
    NonRecordNotInserted,
    DbDelete,
    ApiGetUrl,
    ApiParseResponse,
    ApiEmptyResponse,
    ApiDeserialize,
    ApiUpstream,
    AddonDirMetadata,
    AddonMetadataFile,
    AddonMetadataFileMissing,
    AddonDelete,
    AddonDownloadTmpFile,
    AddonDownloadTmpFileRead,
    AddonDownloadTmpFileWrite,
    AddonDownloadZipCreate,
    AddonDownloadZipRead,
    AddonDownloadZipExtract,
    AddonDownloadHash,
    HarvestMapDataNotInstalled,
    AddonNotFound,
    AddonMissingDownloadUrl,
    // A file-system, JSON or database failure that some operations hand on as it is: its message is the
    // underlying failure's own text.
    Bare,
};

std::string_view kind_name(ErrorKind kind);

// One error kind with the fields that kind carries; fields a kind does not use stay empty. Build values
// through the named constructors so each kind gets exactly its fields.
struct ServiceError {
    ErrorKind kind{};
    std::string source; // the underlying failure's own text
    std::string path;   // `path` or `dir`, in display form
    std::string url;
    std::string message; // the catalogue's own error text (ApiUpstream)
    std::string addon;
    std::string file_name;
    std::string expected_hash;
    std::string actual_hash;
    std::uint64_t file = 0;
    std::int32_t id = 0;
    std::optional<int> http_status; // ApiGetUrl: status of a response with an error status
    std::string backtrace;          // DbPutError: where the failed write was made

    // The text the log and the player see.
    std::string to_string() const;
    // The kind's name and every field by name, for start-up failures and developers.
    std::string debug() const;

    static ServiceError read_configuration(std::string source, const std::filesystem::path& path);
    static ServiceError write_result(std::string source, const std::filesystem::path& path);
    static ServiceError config_load(std::string source, const std::filesystem::path& path);
    static ServiceError config_parse(std::string source, const std::filesystem::path& path);
    static ServiceError config_write_format(std::string source, const std::filesystem::path& path);
    static ServiceError config_write(std::string source, const std::filesystem::path& path);
    static ServiceError db_get(std::string source);
    static ServiceError db_put(std::string source);
    static ServiceError non_record_not_inserted();
    static ServiceError db_delete(std::string source);
    // A database failure as the error of a read, a write, a delete, or as it is.
    static ServiceError db_get(const db::DbError& error);
    static ServiceError db_put(const db::DbError& error);
    static ServiceError db_delete(const db::DbError& error);
    static ServiceError bare(const db::DbError& error);
    static ServiceError api_get_url(std::string source, std::string url, std::optional<int> status = {});
    static ServiceError api_parse_response(std::string source, std::string url);
    static ServiceError api_empty_response(std::string url);
    static ServiceError api_deserialize(std::string source, std::string url);
    static ServiceError api_upstream(std::string url, std::string message);
    static ServiceError addon_dir_metadata(std::string source, const std::filesystem::path& dir);
    static ServiceError addon_metadata_file(std::string source, const std::filesystem::path& path);
    static ServiceError addon_metadata_file_missing(std::string addon);
    static ServiceError addon_delete(std::string source, const std::filesystem::path& dir);
    static ServiceError addon_download_tmp_file(std::string source);
    static ServiceError addon_download_tmp_file_read(std::string source);
    static ServiceError addon_download_tmp_file_write(std::string source);
    static ServiceError addon_download_zip_create(std::string source);
    static ServiceError addon_download_zip_read(std::string source, std::uint64_t file);
    static ServiceError addon_download_zip_extract(std::string source, const std::filesystem::path& path);
    static ServiceError addon_download_hash(std::string file_name, std::string expected_hash,
                                            std::string actual_hash);
    static ServiceError harvestmap_data_not_installed();
    static ServiceError addon_not_found(std::int32_t id);
    static ServiceError addon_missing_download_url(std::int32_t id);
    static ServiceError bare(std::string source);
};

template <class T> using ServiceResult = std::expected<T, ServiceError>;

// The platform's display form of a path (UTF-8 text).
std::string display_path(const std::filesystem::path& path);

} // namespace velkyn::core
