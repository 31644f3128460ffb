// Images for the pages from local files and HTTP(S) URLs: fetched and decoded on worker threads, turned
// into textures on the main thread, kept in memory by URL up to a size bound. Main thread only (the
// workers reach nothing but their own result cells).
#pragma once

#include "core/src/http.h"
#include "core/src/tasks.h"
#include "src/platform/image_decode.h"

#include <cstdint>
#include <expected>
#include <imgui.h>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkyn::ui {

class ImageCache {
public:
    // `max_bytes` bounds the texture memory of the images not drawn in the current frame.
    ImageCache(core::TaskRuntime& runtime, std::shared_ptr<core::HttpClient> http,
               std::size_t max_bytes = 64u * 1024 * 1024);
    // Deletes the textures: call while the GL context is current.
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // Once per frame before drawing: uploads finished decodes, advances animations, trims the cache.
    void begin_frame(double now_seconds);

    // Draws the image fitted into `size`; while loading, or when the image failed, an empty frame.
    void draw(std::string_view url, ImVec2 size);

    // The texture of the image's current frame, or nothing yet (starts loading on first ask).
    std::optional<ImTextureID> texture(std::string_view url);

    // How an image stands, with its texture and pixel size once loaded (starts loading on first ask).
    enum class State { Loading, Ready, Failed };
    struct Lookup {
        State state = State::Loading;
        ImTextureID texture = nullptr;
        int width = 0;
        int height = 0;
    };
    Lookup lookup(std::string_view url);

    // True while a load runs or an animation was drawn in the last frame: the window keeps redrawing.
    bool busy() const;

    std::size_t texture_bytes() const { return m_bytes; }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        State state = State::Loading;
        core::TaskHandle<std::expected<DecodedImage, std::string>> task;
        std::vector<unsigned int> textures;
        std::vector<int> delays;
        std::size_t bytes = 0;
        std::size_t frame = 0;
        double frame_started = 0;
        std::uint64_t last_used = 0;
        int width = 0;
        int height = 0;
    };

    Entry& entry(std::string_view url);
    void upload(Entry& entry, DecodedImage image);
    void release(Entry& entry);
    void trim();

    core::TaskRuntime& m_runtime;
    std::shared_ptr<core::HttpClient> m_http;
    std::size_t m_max_bytes;
    std::size_t m_bytes = 0;
    std::uint64_t m_frame = 0;
    double m_now = 0;
    std::size_t m_loading = 0;
    std::uint64_t m_animated_frame = 0; // last frame that drew an animation
    std::unordered_map<std::string, Entry> m_entries;
};

// Reads an image source: an http(s) URL through `http`, "file://" or a plain path from disk.
std::expected<std::string, std::string> fetch_image_bytes(core::HttpClient* http, const std::string& url);

} // namespace velkyn::ui
