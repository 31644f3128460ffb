/*
 * Takes an image from URL to screen through a map of entries that start as Loading and end as
 * Ready or Failed. Asking for a URL, by drawing it or looking it up, creates its entry and spawns
 * a worker that fetches and decodes. A later begin_frame collects the result, makes the GL
 * textures and then trims. The frame counter it advances ties the rest together: it stamps each
 * use, tells trimming what is still on screen, and tells the window whether an animation was drawn
 * lately.
 */
#include "src/ui/images.h"

#include <GL/gl.h>
// GL_CLAMP_TO_EDGE is OpenGL 1.2: Windows' gl.h stops at 1.1.
#include <GL/glext.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velkyn::ui {

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// In bytes, 33,554,432; an HTTP body of exactly this size still passes the check below.
constexpr std::size_t kMaxDownload = 32u * 1024 * 1024;

} // namespace

std::expected<std::string, std::string> fetch_image_bytes(core::HttpClient* http, const std::string& url) {
    if (starts_with_ci(url, "http://") || starts_with_ci(url, "https://")) {
        if (http == nullptr) {
            return std::unexpected(std::string("no HTTP client"));
        }
        std::string body;
        auto response = http->get_streamed(url, [&](std::string_view block) {
            body.append(block);
            // The block is appended before the check, so `body` can run past the limit by up to
            // one block before this returns false.
            return body.size() <= kMaxDownload;
        });
        if (!response) {
            return std::unexpected(response.error().message);
        }
        if (response->status < 200 || response->status >= 300) {
            return std::unexpected("HTTP status " + std::to_string(response->status));
        }
        return body;
    }
    std::string path = url;
    if (starts_with_ci(url, "file://")) {
        path = url.substr(7);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

ImageCache::ImageCache(core::TaskRuntime& runtime, std::shared_ptr<core::HttpClient> http,
                       std::size_t max_bytes)
    : m_runtime(runtime), m_http(std::move(http)), m_max_bytes(max_bytes) {}

ImageCache::~ImageCache() {
    for (auto& [url, entry] : m_entries) {
        release(entry);
    }
}

// Finds or creates the entry and marks it used in this frame. The reference survives later
// insertions, since the map never moves its elements, but not the trim in begin_frame that may
// erase it.
ImageCache::Entry& ImageCache::entry(std::string_view url) {
    auto found = m_entries.find(std::string(url));
    if (found == m_entries.end()) {
        Entry fresh;
        // The worker holds its own reference to the client, so a cache dropped at close cannot pull it
        // away from under a download.
        fresh.task = m_runtime.spawn(
            [http = m_http, source = std::string(url)]() -> std::expected<DecodedImage, std::string> {
                auto bytes = fetch_image_bytes(http.get(), source);
                if (!bytes) {
                    return std::unexpected(bytes.error());
                }
                return decode_image(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
            });
        // Paired with the decrement in begin_frame when the result is taken, so the count covers
        // loads not yet collected.
        ++m_loading;
        found = m_entries.emplace(std::string(url), std::move(fresh)).first;
    }
    found->second.last_used = m_frame;
    return found->second;
}

void ImageCache::upload(Entry& entry, DecodedImage image) {
    entry.width = image.width;
    entry.height = image.height;
    // The caller's 2D binding is saved here and put back after the loop, so code that draws later
    // finds its own texture still bound.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const auto& frame : image.frames) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     frame.rgba.data());
        entry.textures.push_back(texture);
        entry.delays.push_back(frame.delay_ms);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // The entry keeps the same figure that joins the total, so release subtracts exactly what was
    // added.
    entry.bytes = image.byte_size();
    entry.frame_started = m_now;
    m_bytes += entry.bytes;
}

// Leaves the entry in the map; trim erases it afterwards. Clearing the textures and zeroing the
// bytes makes a second call do nothing.
void ImageCache::release(Entry& entry) {
    if (!entry.textures.empty()) {
        glDeleteTextures(static_cast<GLsizei>(entry.textures.size()), entry.textures.data());
    }
    entry.textures.clear();
    m_bytes -= entry.bytes;
    entry.bytes = 0;
}

void ImageCache::begin_frame(double now_seconds) {
    ++m_frame;
    m_now = now_seconds;
    for (auto& [url, entry] : m_entries) {
        if (entry.state == State::Loading) {
            if (auto result = entry.task.try_take()) {
                --m_loading;
                // Two layers: `*result` tells whether fetch and decode succeeded, `**result` is
                // the image. An image without frames counts as failed, and a failed entry stays in
                // the map, so asking again does not start another load.
                if (*result && !(*result)->frames.empty()) {
                    upload(entry, std::move(**result));
                    entry.state = State::Ready;
                } else {
                    entry.state = State::Failed;
                }
            }
        } else if (entry.state == State::Ready && entry.textures.size() > 1) {
            // Advance by as many frames as the elapsed time covers.
            int delay = std::max(20, entry.delays[entry.frame]);
            // The start moves by whole delays, so the remainder carries over: with 100 ms frames
            // and 250 ms elapsed it advances two frames and keeps 50 ms. The 20 ms floor also
            // guarantees progress when a delay is zero.
            while (m_now - entry.frame_started >= delay / 1000.0) {
                entry.frame_started += delay / 1000.0;
                entry.frame = (entry.frame + 1) % entry.textures.size();
                delay = std::max(20, entry.delays[entry.frame]);
            }
        }
    }
    trim();
}

void ImageCache::trim() {
    if (m_bytes <= m_max_bytes) {
        return;
    }
    std::vector<std::pair<std::uint64_t, std::string>> candidates;
    for (const auto& [url, entry] : m_entries) {
        // Images drawn in the last frame stay: dropping them would only reload them at once.
        if (entry.state == State::Ready && entry.last_used + 1 < m_frame) {
            candidates.emplace_back(entry.last_used, url);
        }
    }
    // Pairs sort by frame number first, so the least recently used images go first.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [used, url] : candidates) {
        if (m_bytes <= m_max_bytes) {
            break;
        }
        auto found = m_entries.find(url);
        release(found->second);
        m_entries.erase(found);
    }
}

std::optional<ImTextureID> ImageCache::texture(std::string_view url) {
    Entry& found = entry(url);
    if (found.state != State::Ready || found.textures.empty()) {
        return std::nullopt;
    }
    if (found.textures.size() > 1) {
        m_animated_frame = m_frame;
    }
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(found.textures[found.frame]));
}

ImageCache::Lookup ImageCache::lookup(std::string_view url) {
    Entry& found = entry(url);
    Lookup result;
    // Ready without textures is reported as Failed, so a Ready result always has a texture to
    // index.
    result.state = found.state == State::Ready && found.textures.empty() ? State::Failed : found.state;
    if (result.state == State::Ready) {
        if (found.textures.size() > 1) {
            m_animated_frame = m_frame;
        }
        result.texture =
            reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(found.textures[found.frame]));
        result.width = found.width;
        result.height = found.height;
    }
    return result;
}

void ImageCache::draw(std::string_view url, ImVec2 size) {
    auto texture_id = texture(url);
    if (texture_id) {
        // texture() has just found or inserted this URL, so the lookup cannot miss.
        const Entry& found = m_entries.find(std::string(url))->second;
        // Fit into the box keeping the aspect ratio, centred.
        const float scale =
            std::min(size.x / static_cast<float>(found.width), size.y / static_cast<float>(found.height));
        // A 200x100 image in a 50x50 box gets scale 0.25, is drawn 50x25 and starts 12.5 below the
        // top.
        const ImVec2 fitted(found.width * scale, found.height * scale);
        const ImVec2 start = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(start.x + (size.x - fitted.x) / 2, start.y + (size.y - fitted.y) / 2));
        ImGui::Image(*texture_id, fitted);
        // Going back to the start and reserving the whole box makes the layout advance the same as
        // for an image still loading.
        ImGui::SetCursorPos(start);
        ImGui::Dummy(size);
        return;
    }
    // Taken before Dummy moves the cursor, and in screen coordinates because the draw list uses
    // those.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImGui::GetWindowDrawList()->AddRect(min, ImVec2(min.x + size.x, min.y + size.y),
                                        ImGui::GetColorU32(ImGuiCol_Border));
}

bool ImageCache::busy() const {
    // Zero means no animation was drawn yet. One drawn in frame 7 still counts in frame 8, but no
    // longer in 9.
    return m_loading > 0 || (m_animated_frame != 0 && m_animated_frame + 1 >= m_frame);
}

} // namespace velkyn::ui
