/*
 * Draws a Document in an ImGui window in two stages: place_document turns the blocks into flat
 * lists of positioned pieces and frames, and show_bbcode paints those in view and reacts to the
 * mouse. The placement is kept in the Viewer and reused until the width, the fonts, the document,
 * a loading image or a spoiler changes. Positions are relative to the text's top left corner, so
 * scrolling needs no new placement. Pieces hold views into the Document, which therefore has to
 * live as long as its placement is drawn. A clicked image is remembered in the Viewer and shown in
 * its own window until that is closed.
 */
#include "bbcode-render/src/show.h"

#include "bbcode-render/src/sanitize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <imgui_internal.h>
#include <vector>

namespace velkyn::bbcode_render {

namespace {

// Where a drawn piece takes its colour from when the frame draws it: theme colours are looked up then,
// so a theme switch needs no new placement.
enum class Paint : std::uint8_t { Own, Strong, Normal, Link };

// Decides how show_bbcode paints a piece and what a click on it does. List markers and lines of
// code are Text too.
enum class OpKind : std::uint8_t { Text, Image, Video, Spoiler };

// One drawn piece at its place, relative to the text's top left corner.
struct Op {
    OpKind kind = OpKind::Text;
    Paint paint = Paint::Normal;
    bool underline = false;
    bool strike = false;
    bool open = false; // spoiler header: its section is open
    ImU32 own = 0;     // Paint::Own
    float x = 0, y = 0, w = 0, h = 0;
    float ascent = 0; // text: baseline below y
    float px = 0;     // text: pixel size
    ImFont* font = nullptr;
    std::string_view text;  // text, the video link's text, the spoiler's title
    std::string_view url;   // image URL, video watch page
    int link = -1;          // index into Placed::links
    ImGuiID spoiler_id = 0; // spoiler header: its open state's key
};

// A code block's background or a quote's outline.
struct Frame {
    // Corners relative to the text's top left corner, like the positions of the pieces.
    ImVec2 min, max;
    bool outline = false;
};

// Distance between the edge of a code block and its text, on all four sides.
constexpr float kCodeMargin = 6.0f;
// A quote's contents are inset by these, plus the style's indent on the left. kQuoteLine is the
// outline's thickness and is added to the inset at the top and bottom.
constexpr float kQuoteLeft = 8.0f;
constexpr float kQuoteRight = 4.0f;
constexpr float kQuoteTopBottom = 2.0f;
constexpr float kQuoteLine = 2.0f;
const ImU32 kQuoteColour = IM_COL32(120, 120, 120, 255);
constexpr float kPlaceholderSide = 32.0f; // an image not loaded (yet)

ImU32 packed(Rgba c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

} // namespace

// The result of one placement, filled by place_document and read by show_bbcode. ops and reach
// have the same length and share their index. It is replaced as a whole, since pieces, link
// indexes and strings belong together.
struct Viewer::Placed {
    const BlockList* doc = nullptr;
    // The faces the pieces were measured and are drawn with: new faces (a rebuilt atlas) place again.
    std::array<const ImFont*, 4> fonts{};
    // Real widths are at least 1, so -1 matches none and a fresh object is placed on its first
    // frame.
    float width = -1.0f;
    // Set by a click on a spoiler header; the next frame then places again.
    bool dirty = false;
    float height = 0.0f;
    std::vector<Op> ops;       // by y
    std::vector<float> reach;  // reach[i]: the lowest bottom edge of ops[0..i]
    std::vector<Frame> frames; // drawn under the ops
    // Targets by Op::link. A link wrapped over several lines has several pieces sharing one index.
    std::vector<std::string_view> links;
    std::vector<std::string_view> pending_images; // placed as placeholders while loading
    // A deque because pieces hold views into these strings, and adding at its end leaves earlier
    // elements where they are. A growing vector would move them, and short strings usually keep
    // their characters inside the moved object.
    std::deque<std::string> strings;              // texts made while placing (video links)
};

// An own colour wins over bold, the same order as in look_of. The contrast correction made by
// paint_colour is not applied here.
ImVec4 run_colour(const TextStyle& style, const ShowEnv& env) {
    if (style.colour) {
        return ImGui::ColorConvertU32ToFloat4(packed(*style.colour));
    }
    return style.bold ? env.strong : env.text;
}

namespace {

// Line feeds and carriage returns do not count, because add_run has to end a line for them rather
// than pass over them.
bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Places a document's blocks for one width.
class Placer {
public:
    // Reads the spacings once, so one placement uses one set of them. storage may be null;
    // spoilers are then placed closed.
    Placer(const ShowEnv& env, Viewer::Placed& out, ImGuiStorage* storage)
        : m_env(env), m_out(out), m_storage(storage), m_spacing(ImGui::GetStyle().ItemSpacing),
          m_indent(ImGui::GetStyle().IndentSpacing), m_frame_padding(ImGui::GetStyle().FramePadding) {}

    // Stacks the blocks downwards from y and returns the bottom edge of the last. Spacing goes
    // between blocks and not around them, so an empty list returns y unchanged. std::visit picks
    // the place overload for the block's type, and blocks that hold other blocks call back into
    // this method with their own column.
    float blocks(const BlockList& list, float x, float width, float y, Alignment align) {
        bool first = true;
        for (const Block& block : list) {
            if (!first) {
                y += m_spacing.y;
            }
            first = false;
            y = std::visit([&](const auto& b) { return place(b, x, width, y, align); }, block.value);
        }
        return y;
    }

private:
    // [SECTION] Inline flow: runs, links, images and videos wrapped into lines.

    // A piece waiting on the current line; its vertical place is known once the line is complete.
    struct Pending {
        // Until end_line runs, op.x counts from the start of the line and op.y is not set.
        Op op;
        // How far the piece reaches below the baseline.
        float descent = 0;
    };

    // A style resolved for drawing. add_text compares two of these to decide whether text can
    // share a piece; link is -1 outside links.
    struct RunLook {
        ImFont* font;
        float px;
        Paint paint;
        ImU32 own;
        bool underline;
        bool strike;
        int link;
    };

    ImFont* body() const { return m_env.body; }

    // Resolves a style to face, size and paint. Bold has no face of its own here and changes the
    // paint instead.
    RunLook look_of(const TextStyle& style, int link) const {
        RunLook look{};
        // Sizes follow the body font: a run of kDefaultTextSize comes out at the body's size, one
        // of twice that at double.
        look.px = style.size * body()->FontSize / kDefaultTextSize;
        // Tested before the heading face, so large italic runs stay italic. For the others, a body
        // of 16 and a heading face of 24 put the switch at 20 pixels.
        if (style.italic && m_env.italic != nullptr) {
            look.font = m_env.italic;
        } else if (m_env.heading != nullptr && look.px > (body()->FontSize + m_env.heading->FontSize) / 2) {
            // Large runs from the larger face: scaled up from the body they would look blurred.
            look.font = m_env.heading;
        } else {
            look.font = body();
        }
        look.underline = style.underline || link >= 0;
        look.strike = style.strikethrough;
        look.link = link;
        // Link paint wins over a colour set inside the label.
        if (link >= 0) {
            look.paint = Paint::Link;
        } else if (style.colour) {
            look.paint = Paint::Own;
            look.own = packed(*style.colour);
        } else {
            look.paint = style.bold ? Paint::Strong : Paint::Normal;
        }
        return look;
    }

    // Scales the face's ascent to the drawn size: 12 at a face size of 16 becomes 18 at 24.
    float ascent_of(const RunLook& look) const { return look.font->Ascent * look.px / look.font->FontSize; }

    // The width on a single line: FLT_MAX and the wrap width of 0 turn off cutting and wrapping.
    float measure(const RunLook& look, const char* begin, const char* end) const {
        return look.font->CalcTextSizeA(look.px, FLT_MAX, 0.0f, begin, end).x;
    }

    // The flow of one paragraph.
    struct Flow {
        // left and top are in the text's coordinates, while x and open_x count from the start of
        // the line; end_line brings the two together.
        float left = 0;
        float width = 0;
        float top = 0;
        Alignment align = Alignment::Left;
        float x = 0; // pen, from left
        std::vector<Pending> line;
        float empty_line_height = 0; // a line without pieces (a blank line) is this tall
        // The text piece being extended on the current line.
        bool open = false;
        RunLook look{};
        // The open piece's text as one unbroken stretch of memory, end excluded.
        const char* begin = nullptr;
        const char* end = nullptr;
        float open_x = 0;
        float open_w = 0;
    };

    // Turns the open piece into a pending one; without an open piece it does nothing. Trimming is
    // for soft line ends, where trailing spaces would widen the line and push centred or
    // right-aligned text off its place.
    void close_piece(Flow& flow, bool trim_spaces) {
        if (!flow.open) {
            return;
        }
        flow.open = false;
        const char* end = flow.end;
        float w = flow.open_w;
        if (trim_spaces) {
            const char* trimmed = end;
            while (trimmed > flow.begin && is_space(trimmed[-1])) {
                --trimmed;
            }
            if (trimmed != end) {
                w -= measure(flow.look, trimmed, end);
                end = trimmed;
            }
        }
        // Nothing is left to draw, for instance when the piece held spaces alone.
        if (end == flow.begin) {
            return;
        }
        Pending piece;
        piece.op.kind = OpKind::Text;
        piece.op.paint = flow.look.paint;
        piece.op.own = flow.look.own;
        piece.op.underline = flow.look.underline;
        piece.op.strike = flow.look.strike;
        piece.op.link = flow.look.link;
        piece.op.font = flow.look.font;
        piece.op.px = flow.look.px;
        piece.op.text = std::string_view(flow.begin, static_cast<std::size_t>(end - flow.begin));
        piece.op.x = flow.open_x;
        piece.op.w = w;
        piece.op.h = flow.look.px;
        piece.op.ascent = ascent_of(flow.look);
        piece.descent = flow.look.px - piece.op.ascent;
        flow.line.push_back(piece);
    }

    // Ends the current line: its pieces get their baseline and the alignment's offset.
    void end_line(Flow& flow, bool soft) {
        // Has to come first, because the open piece still counts towards the line's height and
        // width.
        close_piece(flow, soft);
        float ascent = 0, descent = 0, right = 0;
        for (const Pending& piece : flow.line) {
            ascent = std::max(ascent, piece.op.ascent);
            descent = std::max(descent, piece.descent);
            right = std::max(right, piece.op.x + piece.op.w);
        }
        if (flow.line.empty()) {
            // Two line breaks in a row leave a line without pieces, which still takes up height.
            flow.top += flow.empty_line_height;
        } else {
            float shift = 0;
            if (flow.align == Alignment::Centre) {
                shift = std::max(0.0f, (flow.width - right) / 2);
            } else if (flow.align == Alignment::Right) {
                shift = std::max(0.0f, flow.width - right);
            }
            for (Pending& piece : flow.line) {
                piece.op.x += flow.left + shift;
                // Puts the baselines level: with ascents of 12 and 20 on one line, the smaller
                // piece starts 8 lower.
                piece.op.y = flow.top + ascent - piece.op.ascent;
                m_out.ops.push_back(piece.op);
            }
            flow.top += ascent + descent;
        }
        flow.line.clear();
        flow.x = 0;
    }

    // Adds [begin, end) of one run (no line breaks inside) to the piece being extended.
    void add_text(Flow& flow, const RunLook& look, const char* begin, const char* end, float w) {
        // A piece is stored as a single view, so it can grow only by text that follows directly in
        // memory. A run starting elsewhere opens a new piece even when it looks the same.
        if (flow.open &&
            (flow.end != begin || flow.look.font != look.font || flow.look.px != look.px ||
             flow.look.paint != look.paint || flow.look.own != look.own || flow.look.link != look.link ||
             flow.look.underline != look.underline || flow.look.strike != look.strike)) {
            close_piece(flow, false);
        }
        if (!flow.open) {
            flow.open = true;
            flow.look = look;
            flow.begin = begin;
            flow.open_x = flow.x;
            flow.open_w = 0;
        }
        flow.end = end;
        flow.open_w += w;
        flow.x += w;
    }

    // A word wider than the whole line: as many characters per line as fit, at least one.
    void break_word(Flow& flow, const RunLook& look, const char* begin, const char* end) {
        // GetCharAdvance answers for the face's own size, so advances are scaled to the run's.
        const float scale = look.px / look.font->FontSize;
        while (begin < end) {
            const char* cut = begin;
            float used = 0;
            while (cut < end) {
                unsigned int c = 0;
                const int length = ImTextCharFromUtf8(&c, cut, end);
                const float advance = look.font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
                // The first character of a round is taken without this test, so each round moves
                // on. With a width of 100 and characters 30 wide, three fit (90) and the fourth
                // would reach 120.
                if (cut != begin && flow.x + used + advance > flow.width) {
                    break;
                }
                used += advance;
                // The step of at least 1 keeps a decoded length of 0 from repeating the same byte
                // for ever.
                cut += std::max(1, length);
                if (flow.x == 0 && used > flow.width) {
                    break; // one character wider than the line: it stands alone
                }
            }
            add_text(flow, look, begin, cut, used);
            begin = cut;
            // The last part leaves its line open, so that the spaces and words after it continue
            // there.
            if (begin < end) {
                end_line(flow, true);
            }
        }
    }

    // Splits a run into words with their following spaces and fills lines with them. Whether to
    // wrap depends on the word's width alone, so spaces may hang over the edge without forcing a
    // new line.
    void add_run(Flow& flow, const TextStyle& style, std::string_view text, int link) {
        const RunLook look = look_of(style, link);
        // Taken before the loop, so a run made of line breaks alone also sets the height of its
        // blank lines.
        flow.empty_line_height = std::max(flow.empty_line_height, look.px);
        const char* p = text.data();
        const char* const end = text.data() + text.size();
        while (p < end) {
            // As on the catalogue's web pages, a line does not start with white space.
            if (flow.line.empty() && !flow.open && is_space(*p)) {
                ++p;
                continue;
            }
            if (*p == '\n' || *p == '\r') {
                end_line(flow, false);
                // A carriage return followed by a line feed is one break, not two.
                p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
                continue;
            }
            // A word and the spaces after it.
            const char* word_end = p;
            while (word_end < end && !is_space(*word_end) && *word_end != '\n' && *word_end != '\r') {
                ++word_end;
            }
            const char* token_end = word_end;
            while (token_end < end && is_space(*token_end)) {
                ++token_end;
            }
            const float word_w = measure(look, p, word_end);
            // Without the test on flow.x, a first word that is too wide would leave an empty line
            // above it.
            if (word_end != p && flow.x + word_w > flow.width && flow.x > 0) {
                end_line(flow, true);
            }
            // A too wide word is at the start of a line by now, because the check above has ended
            // a line already begun.
            if (word_end != p && word_w > flow.width) {
                break_word(flow, look, p, word_end);
                add_text(flow, look, word_end, token_end, measure(look, word_end, token_end));
            } else {
                add_text(flow, look, p, token_end, word_w + measure(look, word_end, token_end));
            }
            p = token_end;
        }
    }

    // A piece that is not text (image, video link) placed as one box in the flow.
    void add_box(Flow& flow, Op op, float ascent, float descent) {
        close_piece(flow, false);
        if (flow.x > 0 && flow.x + op.w > flow.width) {
            end_line(flow, true);
        }
        op.x = flow.x;
        op.ascent = ascent;
        flow.x += op.w;
        flow.line.push_back(Pending{op, descent});
    }

    // Gives the index that the link's pieces carry in Op::link. Targets are not compared, so two
    // links to one target get separate entries.
    int add_link_target(std::string_view target) {
        m_out.links.push_back(target);
        return static_cast<int>(m_out.links.size()) - 1;
    }

    void add_inline(Flow& flow, const Inline& item) {
        if (const auto* run = std::get_if<TextRun>(&item.value)) {
            add_run(flow, run->style, run->text, -1);
        } else if (const auto* link = std::get_if<Link>(&item.value)) {
            const int index = add_link_target(link->target);
            bool any_text = false;
            for (const Inline& part : link->label) {
                if (const auto* label = std::get_if<TextRun>(&part.value); label && !label->text.empty()) {
                    add_run(flow, label->style, label->text, index);
                    any_text = true;
                }
            }
            // A label without text would leave nothing to see or click, so the target itself is
            // shown.
            if (!any_text) {
                add_run(flow, TextStyle{}, link->target, index);
            }
        } else if (const auto* image = std::get_if<Image>(&item.value)) {
            add_image(flow, image->url);
        } else if (const auto* video = std::get_if<Video>(&item.value)) {
            // Stored in the placement because the piece keeps views of both strings and the
            // Document holds just the id.
            const std::string& text = m_out.strings.emplace_back(video_link_text(video->id));
            const std::string& url = m_out.strings.emplace_back(video_watch_url(video->id));
            // The link index 0 merely asks look_of for a link's look. op.link stays -1, and a
            // click uses op.url.
            const RunLook look = look_of(TextStyle{}, 0);
            Op op;
            op.kind = OpKind::Video;
            op.paint = Paint::Link;
            op.underline = true;
            op.font = look.font;
            op.px = look.px;
            op.text = text;
            op.url = url;
            op.w = measure(look, text.data(), text.data() + text.size());
            op.h = look.px;
            const float ascent = ascent_of(look);
            add_box(flow, op, ascent, look.px - ascent);
        }
    }

    // Asks the callback for the image's state and size; without a callback the image counts as
    // failed.
    void add_image(Flow& flow, std::string_view url) {
        const ShownImage shown = m_env.image ? m_env.image(url) : ShownImage{ShownImage::State::Failed};
        Op op;
        op.kind = OpKind::Image;
        op.url = url;
        if (shown.state == ShownImage::State::Ready && shown.width > 0 && shown.height > 0) {
            // Natural size, narrowed to the paragraph's width keeping the aspect ratio.
            const float scale = std::min(1.0f, flow.width / shown.width);
            // Whole pixels, and at least 1 for very flat or narrow images. An 800 by 600 image in
            // a width of 400 gets scale 0.5 and becomes 400 by 300, while smaller ones are not
            // enlarged.
            op.w = std::max(1.0f, std::floor(shown.width * scale));
            op.h = std::max(1.0f, std::floor(shown.height * scale));
        } else {
            op.w = op.h = std::min(kPlaceholderSide, flow.width);
            // A failed image is not listed, so still_valid does not wait for it.
            if (shown.state == ShownImage::State::Loading) {
                m_out.pending_images.push_back(url);
            }
        }
        // With its whole height as ascent and no descent, the image stands on the baseline of the
        // text beside it.
        add_box(flow, op, op.h, 0.0f);
    }

    float paragraph(const InlineList& items, float x, float width, float y, Alignment align) {
        Flow flow;
        flow.left = x;
        // Nested insets can use up the width or turn it negative, so at least 1 is kept for the
        // flow.
        flow.width = std::max(1.0f, width);
        flow.top = y;
        flow.align = align;
        for (const Inline& item : items) {
            add_inline(flow, item);
        }
        // Closing the last piece first lets the test below see it. After a final line break
        // nothing is pending, and no blank line is added.
        close_piece(flow, true);
        if (!flow.line.empty()) {
            end_line(flow, true);
        }
        return flow.top;
    }

    // [SECTION] Blocks.

    float place(const Paragraph& p, float x, float width, float y, Alignment align) {
        return paragraph(p.items, x, width, y, align);
    }

    // Measures the markers first, because the contents of the items start at one common edge
    // behind the widest marker. The outer alignment is ignored and contents are placed to the
    // left.
    float place(const List& list, float x, float width, float y, Alignment) {
        const RunLook look = look_of(TextStyle{}, -1);
        const float left = x + m_indent;
        float marker_w = 0;
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            // Bullets are all alike, so one measurement is enough.
            if (!list.ordered && i > 0) {
                break;
            }
            const std::string& marker = m_out.strings.emplace_back(list_marker(list.ordered, i + 1));
            marker_w = std::max(marker_w, measure(look, marker.data(), marker.data() + marker.size()));
        }
        // With an indent of 20, a widest marker of 12 and a spacing of 8, contents start 40 to the
        // right of x and have 40 less width.
        const float content = left + marker_w + m_spacing.x;
        bool first = true;
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            if (!first) {
                y += m_spacing.y;
            }
            first = false;
            const std::string& marker = list.ordered ? m_out.strings.emplace_back(list_marker(true, i + 1))
                                                     : m_out.strings.emplace_back(list_marker(false, 1));
            Op op;
            op.kind = OpKind::Text;
            op.paint = Paint::Normal;
            op.font = look.font;
            op.px = look.px;
            op.text = marker;
            op.w = measure(look, marker.data(), marker.data() + marker.size());
            op.x = content - m_spacing.x - op.w; // numbers line up on their dots
            op.y = y;
            op.h = look.px;
            op.ascent = ascent_of(look);
            // An index and not a pointer, because placing the contents adds to ops and may move
            // its elements.
            const std::size_t marker_index = m_out.ops.size();
            m_out.ops.push_back(op);
            const float end = blocks(list.items[i], content, width - (content - x), y, Alignment::Left);
            // The marker sits on the first line's baseline when that line starts with larger text.
            for (std::size_t k = marker_index + 1; k < m_out.ops.size(); ++k) {
                // The test on y passes over pieces that start more than a marker's height below
                // the item's top. With a marker ascent of 12 and a first text of ascent 20, the
                // marker moves down by 8.
                if (m_out.ops[k].kind == OpKind::Text && m_out.ops[k].y <= y + look.px) {
                    const float baseline = m_out.ops[k].y + m_out.ops[k].ascent;
                    m_out.ops[marker_index].y = std::max(y, baseline - op.ascent);
                    break;
                }
            }
            // An item without contents still takes the height of its marker.
            y = std::max(end, y + look.px);
        }
        return y;
    }

    float place(const Indent& indent, float x, float width, float y, Alignment align) {
        return blocks(indent.blocks, x + m_indent, width - m_indent, y, align);
    }

    // Uses the monospace face at its own size, or the body face when there is none. Pieces are
    // added line by line, and the background is recorded last, once the widest line and the total
    // height are known. The outer alignment is ignored.
    float place(const Code& code, float x, float width, float y, Alignment) {
        ImFont* font = m_env.mono != nullptr ? m_env.mono : body();
        const float px = font->FontSize;
        const float inner = std::max(1.0f, width - 2 * kCodeMargin);
        float widest = 0;
        float line_y = y + kCodeMargin;
        const char* p = code.text.data();
        const char* const end = p + code.text.size();
        // Line breaks end lines; lines wider than the frame continue on the next line.
        while (p <= end) {
            const char* line_end = p;
            while (line_end < end && *line_end != '\n' && *line_end != '\r') {
                ++line_end;
            }
            const char* start = p;
            // Tested at the end, so an empty line also runs once and takes up its height.
            do {
                const char* cut = font->CalcWordWrapPositionA(1.0f, start, line_end, inner);
                // Not even one character fits: one is taken all the same, or the loop would not
                // advance.
                if (cut == start && start < line_end) {
                    unsigned int c = 0;
                    cut = start + std::max(1, ImTextCharFromUtf8(&c, start, line_end));
                }
                Op op;
                op.kind = OpKind::Text;
                op.paint = Paint::Normal;
                op.font = font;
                op.px = px;
                op.text = std::string_view(start, static_cast<std::size_t>(cut - start));
                op.w = font->CalcTextSizeA(px, FLT_MAX, 0.0f, start, cut).x;
                op.h = px;
                op.x = x + kCodeMargin;
                op.y = line_y;
                op.ascent = font->Ascent;
                widest = std::max(widest, op.w);
                if (!op.text.empty()) {
                    m_out.ops.push_back(op);
                }
                line_y += px;
                start = cut;
                while (start < line_end && *start == ' ' && cut != line_end) {
                    ++start; // the wrap point's spaces are not carried to the next line
                }
            } while (start < line_end);
            // The way out of the loop. A text ending in a line break comes round once more with p
            // at the end, which gives it an empty last line.
            if (line_end >= end) {
                break;
            }
            p = line_end + ((*line_end == '\r' && line_end + 1 < end && line_end[1] == '\n') ? 2 : 1);
        }
        const float bottom = line_y + kCodeMargin;
        // As wide as the widest line needs, but not wider than the column.
        m_out.frames.push_back(
            Frame{ImVec2(x, y), ImVec2(x + std::min(width, widest + 2 * kCodeMargin), bottom), false});
        return bottom;
    }

    // A closed spoiler adds its header alone: its contents are not placed, and images in them are
    // not asked for, until it is opened.
    float place(const Spoiler& spoiler, float x, float width, float y, Alignment align) {
        const std::string id = "bb-spoiler" + std::to_string(spoiler.sequence);
        // GetID mixes in ImGui's ID stack, so placement has to run inside show_bbcode's PushID.
        // Texts with different salts thus keep separate states for equal sequence numbers.
        const ImGuiID key = ImGui::GetID(id.c_str());
        const bool open = m_storage != nullptr && m_storage->GetInt(key, 0) != 0;
        const RunLook look = look_of(TextStyle{}, -1);
        Op op;
        op.kind = OpKind::Spoiler;
        op.font = look.font;
        op.px = look.px;
        op.text = spoiler_title_text(spoiler.title);
        op.x = x;
        op.y = y;
        op.w = width;
        op.h = look.px + 2 * m_frame_padding.y;
        op.ascent = ascent_of(look);
        op.open = open;
        op.spoiler_id = key;
        m_out.ops.push_back(op);
        y += op.h;
        if (!open) {
            return y;
        }
        return blocks(spoiler.blocks, x + m_indent, width - m_indent, y + m_spacing.y, align);
    }

    // Insets the contents and draws around them. With a width of 400 and an indent of 21, they
    // start 29 to the right and are 367 wide.
    float place(const Quote& quote, float x, float width, float y, Alignment align) {
        const float inner_x = x + kQuoteLeft + m_indent;
        const float inner_w = width - kQuoteLeft - kQuoteRight - m_indent;
        const float end = blocks(quote.blocks, inner_x, inner_w, y + kQuoteTopBottom + kQuoteLine, align);
        const float bottom = end + kQuoteTopBottom + kQuoteLine;
        // Recorded after the contents, when the bottom edge is known. As an outline it covers none
        // of them.
        m_out.frames.push_back(Frame{ImVec2(x, y), ImVec2(x + width, bottom), true});
        return bottom;
    }

    // The block's own alignment replaces the one around it.
    float place(const Aligned& aligned, float x, float width, float y, Alignment) {
        return blocks(aligned.blocks, x, width, y, aligned.alignment);
    }

    // Both references must outlive the Placer; place_document uses it as a local object only.
    const ShowEnv& m_env;
    Viewer::Placed& m_out;
    ImGuiStorage* m_storage;
    ImVec2 m_spacing;
    float m_indent;
    ImVec2 m_frame_padding;
};

// Rebuilds the placement for one width. The state storage belongs to the current window and the
// spoiler keys to the current ID stack, so it must be called where show_bbcode has set both up.
void place_document(const ShowEnv& env, const Document& doc, Viewer::Placed& placed, float width) {
    // Drops the old pieces, and with them the dirty mark and the pending images, before new ones
    // are added.
    placed = Viewer::Placed{};
    placed.doc = &doc.blocks();
    placed.fonts = {env.body, env.heading, env.italic, env.mono};
    placed.width = width;
    Placer placer(env, placed, ImGui::GetStateStorage());
    placed.height = placer.blocks(doc.blocks(), 0.0f, width, 0.0f, Alignment::Left);
    // By top edge, so a frame finds the first visible piece by a search instead of a walk.
    std::stable_sort(placed.ops.begin(), placed.ops.end(),
                     [](const Op& a, const Op& b) { return a.y < b.y; });
    placed.reach.resize(placed.ops.size());
    // A running maximum of the bottom edges does not fall, so it can be searched: bottoms of 50,
    // 20 and 60 give 50, 50 and 60. The plain bottoms are out of order wherever a tall piece comes
    // before a short one.
    float reach = 0;
    for (std::size_t i = 0; i < placed.ops.size(); ++i) {
        reach = std::max(reach, placed.ops[i].y + placed.ops[i].h);
        placed.reach[i] = reach;
    }
}

bool still_valid(const ShowEnv& env, const Document& doc, const Viewer::Placed& placed, float width) {
    const std::array<const ImFont*, 4> fonts{env.body, env.heading, env.italic, env.mono};
    // Has to stay ahead of the loop below: the pending URLs are views into the placed document and
    // may be gone once doc differs.
    if (placed.dirty || placed.doc != &doc.blocks() || placed.width != width || placed.fonts != fonts) {
        return false;
    }
    // An image that finished loading changes the height of everything below it.
    for (const std::string_view url : placed.pending_images) {
        // Any state but Loading ends the wait, failure included.
        if (env.image && env.image(url).state != ShownImage::State::Loading) {
            return false;
        }
    }
    return true;
}

// Brightness from 0 to 1, weighted by channel with green counting most.
float luminance(const ImVec4& c) {
    return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
}

// Texts are written for the catalogue's dark pages: a colour too close to the background (white on the
// light theme, navy on the dark one) is moved away from it, keeping its hue, so that it stays readable.
ImU32 readable(ImU32 own) {
    // kMinContrast is the smallest accepted difference in luminance; kTarget is the difference
    // aimed for when a colour falls short of it.
    constexpr float kMinContrast = 0.3f;
    constexpr float kTarget = 0.55f;
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(own);
    const float background = luminance(ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
    const float l = luminance(c);
    if (std::fabs(l - background) >= kMinContrast) {
        return own;
    }
    if (background > 0.5f) {
        // On a light background the channels shrink together: white on a luminance of 0.9 gets t =
        // 0.35 and ends at 0.35. The test on l guards the division.
        const float t = l > 0.0f ? std::clamp((background - kTarget) / l, 0.0f, 1.0f) : 0.0f;
        c = ImVec4(c.x * t, c.y * t, c.z * t, c.w);
    } else {
        // On a dark background the colour is mixed with white: luminance 0.05 on 0.1 gets t = 0.6
        // / 0.95, about 0.63, and ends at 0.65.
        const float t = l < 1.0f ? std::clamp((background + kTarget - l) / (1.0f - l), 0.0f, 1.0f) : 0.0f;
        c = ImVec4(c.x + (1 - c.x) * t, c.y + (1 - c.y) * t, c.z + (1 - c.z) * t, c.w);
    }
    return ImGui::ColorConvertFloat4ToU32(c);
}

// own is used for Paint::Own alone; the other paints take the environment's current colours.
ImU32 paint_colour(const ShowEnv& env, Paint paint, ImU32 own) {
    switch (paint) {
    case Paint::Own:
        return readable(own);
    case Paint::Strong:
        return ImGui::ColorConvertFloat4ToU32(env.strong);
    case Paint::Link:
        return ImGui::ColorConvertFloat4ToU32(env.link);
    case Paint::Normal:
        break;
    }
    return ImGui::ColorConvertFloat4ToU32(env.text);
}

void draw_text(ImDrawList* draw, const ShowEnv& env, const Op& op, ImVec2 at) {
    const ImU32 colour = paint_colour(env, op.paint, op.own);
    draw->AddText(op.font, op.px, at, colour, op.text.data(), op.text.data() + op.text.size());
    if (!op.underline && !op.strike) {
        return;
    }
    // Lines in the run's own colour, else (bold or not) in the normal text colour; links in theirs.
    const ImU32 line =
        op.paint == Paint::Own || op.paint == Paint::Link ? colour : paint_colour(env, Paint::Normal, 0);
    if (op.underline) {
        // op.ascent leads from the top of the piece to its baseline, and the line goes just below.
        // The half pixel centres it on one row of pixels, where it would otherwise blur over two.
        const float y = std::floor(at.y + op.ascent + 1.0f) + 0.5f;
        draw->AddLine(ImVec2(at.x, y), ImVec2(at.x + op.w, y), line, 1.0f);
    }
    if (op.strike) {
        const float y = std::floor(at.y + op.ascent * 0.62f) + 0.5f;
        draw->AddLine(ImVec2(at.x, y), ImVec2(at.x + op.w, y), line, 1.0f);
    }
}

// The longest start of `text` that fits `width` in the current font, ended with "…" when cut.
std::string elided(const std::string& text, float width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= width) {
        return text;
    }
    const float ellipsis = ImGui::CalcTextSize("\xE2\x80\xA6").x;
    const char* end = text.c_str();
    const char* const limit = end + text.size();
    while (end < limit) {
        unsigned int c = 0;
        // Steps by whole UTF-8 characters so that the cut does not split one, and by at least one
        // byte so that the loop ends.
        const char* next = end + std::max(1, ImTextCharFromUtf8(&c, end, limit));
        // Room for the ellipsis is counted with each longer start. If not even the first character
        // fits, the result is the ellipsis alone.
        if (ImGui::CalcTextSize(text.c_str(), next).x + ellipsis > width) {
            break;
        }
        end = next;
    }
    return std::string(text.c_str(), end) + "\xE2\x80\xA6";
}

// Shows the clicked image for as long as viewer.clicked_image is set; closing the window clears
// it.
void image_window(const ShowEnv& env, Viewer& viewer, std::string_view id_salt) {
    if (!viewer.clicked_image) {
        return;
    }
    const std::string url = *viewer.clicked_image;
    bool open = true;
    // ImGui builds the window's ID from the part starting at ###, so the visible title stays short
    // while the salt separates the windows of different texts.
    const std::string title = "Image###" + std::string(id_salt) + "-image";
    ImGui::SetNextWindowSize(ImVec2(640.0f, 480.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(title.c_str(), &open)) {
        // The address takes what the button leaves; a longer one is cut, whole in its tooltip.
        const float button = ImGui::CalcTextSize("Open in browser").x + ImGui::GetStyle().FramePadding.x * 2;
        const float room = ImGui::GetContentRegionAvail().x - button - ImGui::GetStyle().ItemSpacing.x;
        // Pushed before elided runs, because that measures in the current font, and popped before
        // the tooltip, which keeps the usual one.
        if (env.mono != nullptr) {
            ImGui::PushFont(env.mono);
        }
        ImGui::TextUnformatted(elided(url, room).c_str());
        if (env.mono != nullptr) {
            ImGui::PopFont();
        }
        // Asks about the last item added, the address, so it must stay ahead of the button.
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", url.c_str());
        }
        ImGui::SameLine();
        if (ImGui::Button("Open in browser") && env.open_in_browser) {
            env.open_in_browser(url);
        }
        ImGui::Separator();
        ImGui::BeginChild("image_area", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
        const ShownImage shown = env.image ? env.image(url) : ShownImage{ShownImage::State::Failed};
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        if (shown.state == ShownImage::State::Ready && shown.width > 0 && shown.height > 0) {
            // The smaller ratio fits the whole image into the area. Unlike in the text, small
            // images are enlarged: 100 by 50 in an area of 600 by 400 becomes 600 by 300.
            const float scale = std::min(avail.x / shown.width, avail.y / shown.height);
            ImGui::Image(shown.texture, ImVec2(shown.width * scale, shown.height * scale));
        } else if (shown.state == ShownImage::State::Failed) {
            ImGui::TextUnformatted("The image could not be loaded.");
        }
        ImGui::EndChild();
    }
    // ImGui wants End after Begin even when Begin returned false, so it stands outside the if.
    ImGui::End();
    if (!open) {
        viewer.clicked_image.reset();
    }
}

} // namespace

// Draws one text at the cursor and handles the mouse on it. A clicked link is left in
// viewer.clicked_link and not opened here, a video goes to the browser callback, and an image goes
// to image_window. Texts in one window need different salts, or their spoilers share open states.
void show_bbcode(const ShowEnv& env, const Document& doc, Viewer& viewer, std::string_view id_salt) {
    ImGui::PushID(id_salt.data(), id_salt.data() + id_salt.size());
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Rounded down, so a change by a fraction of a pixel does not usually cause a new placement.
    const float width = std::max(1.0f, std::floor(ImGui::GetContentRegionAvail().x));
    if (!viewer.placed) {
        viewer.placed = std::make_shared<Viewer::Placed>();
    }
    Viewer::Placed& placed = *viewer.placed;
    if (!still_valid(env, doc, placed, width)) {
        place_document(env, doc, placed, width);
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The visible range in the text's own coordinates, to be compared with the pieces directly.
    const float clip_top = draw->GetClipRectMin().y - origin.y;
    const float clip_bottom = draw->GetClipRectMax().y - origin.y;
    for (const Frame& frame : placed.frames) {
        if (frame.max.y < clip_top || frame.min.y > clip_bottom) {
            continue;
        }
        const ImVec2 min(origin.x + frame.min.x, origin.y + frame.min.y);
        const ImVec2 max(origin.x + frame.max.x, origin.y + frame.max.y);
        if (frame.outline) {
            // AddRect centres its line on the given edge; moving in by half the thickness keeps
            // the outline inside the frame.
            const float half = kQuoteLine / 2;
            draw->AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half),
                          kQuoteColour, 0.0f, 0, kQuoteLine);
        } else {
            draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg),
                                ImGui::GetStyle().FrameRounding);
        }
    }

    const bool window_hovered = ImGui::IsWindowHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool clicked = window_hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    int hovered_link = -1;
    const Op* hovered = nullptr;
    // The first piece whose bottom reaches into view; pieces are ordered by their top edge.
    const auto first =
        std::lower_bound(placed.reach.begin(), placed.reach.end(), clip_top) - placed.reach.begin();
    // When no piece reaches down to clip_top, first equals the number of pieces and the loop does
    // not run.
    for (auto i = static_cast<std::size_t>(first); i < placed.ops.size(); ++i) {
        const Op& op = placed.ops[i];
        // Pieces are ordered by top edge, so the remaining ones start lower still.
        if (op.y > clip_bottom) {
            break;
        }
        // reach may stem from an earlier, taller piece, so this one can still end above the view.
        if (op.y + op.h < clip_top) {
            continue;
        }
        const ImVec2 at(origin.x + op.x, origin.y + op.y);
        const ImVec2 to(at.x + op.w, at.y + op.h);
        // The right and bottom edges are excluded, so pieces that touch there are not both under
        // the mouse.
        const bool over =
            window_hovered && mouse.x >= at.x && mouse.x < to.x && mouse.y >= at.y && mouse.y < to.y;
        if (over) {
            hovered = &op;
        }
        switch (op.kind) {
        case OpKind::Text:
        case OpKind::Video:
            draw_text(draw, env, op, at);
            if (over && op.link >= 0) {
                hovered_link = op.link;
            }
            break;
        case OpKind::Image: {
            // The texture is asked for again when drawing and is not kept in the piece.
            const ShownImage shown = env.image ? env.image(op.url) : ShownImage{ShownImage::State::Failed};
            if (shown.state == ShownImage::State::Ready) {
                draw->AddImage(shown.texture, at, to);
            } else {
                draw->AddRect(at, to, ImGui::GetColorU32(ImGuiCol_Border));
            }
            break;
        }
        case OpKind::Spoiler: {
            draw->AddRectFilled(at, to, ImGui::GetColorU32(over ? ImGuiCol_HeaderHovered : ImGuiCol_Header),
                                ImGui::GetStyle().FrameRounding);
            const ImVec2 padding = ImGui::GetStyle().FramePadding;
            const ImU32 text = ImGui::ColorConvertFloat4ToU32(env.text);
            ImGui::RenderArrow(draw, ImVec2(at.x + padding.x, at.y + padding.y), text,
                               op.open ? ImGuiDir_Down : ImGuiDir_Right, op.px / op.font->FontSize);
            // The title starts behind the arrow, with room of px for the arrow and a padding on
            // either side.
            draw->AddText(op.font, op.px, ImVec2(at.x + padding.x * 2 + op.px, at.y + padding.y), text,
                          op.text.data(), op.text.data() + op.text.size());
            break;
        }
        }
    }

    // Done after the loop, so a single piece reacts: the last one found under the mouse.
    if (hovered != nullptr) {
        switch (hovered->kind) {
        case OpKind::Text:
            if (hovered_link >= 0) {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                // The copy supplies the terminating zero that a view need not have, and the "%s"
                // keeps a percent sign in the target from being read as a format.
                ImGui::SetTooltip("%s",
                                  std::string(placed.links[static_cast<std::size_t>(hovered_link)]).c_str());
                if (clicked) {
                    viewer.clicked_link = std::string(placed.links[static_cast<std::size_t>(hovered_link)]);
                }
            }
            break;
        case OpKind::Video:
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s", std::string(hovered->url).c_str());
            if (clicked && env.open_in_browser) {
                env.open_in_browser(hovered->url);
            }
            break;
        case OpKind::Image:
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s", std::string(url_host(hovered->url)).c_str());
            if (clicked) {
                viewer.clicked_image = std::string(hovered->url);
            }
            break;
        case OpKind::Spoiler:
            if (clicked) {
                ImGuiStorage* storage = ImGui::GetStateStorage();
                storage->SetInt(hovered->spoiler_id, hovered->open ? 0 : 1);
                // The pieces stay untouched for the rest of this frame, since hovered points into
                // them; the next frame places them anew with the state just stored.
                placed.dirty = true;
            }
            break;
        }
    }

    // The scroll area learns the text's full size, drawn or not.
    ImGui::SetCursorScreenPos(origin);
    // Drawing went straight to the draw list, which ImGui's layout does not see, so this item
    // reserves the space.
    ImGui::Dummy(ImVec2(width, std::max(1.0f, placed.height)));
    ImGui::PopID();
    // Runs after the clicks were handled, so a newly clicked image gets its window in the same
    // frame.
    image_window(env, viewer, id_salt);
}

// The height from the latest placement, or 0 before the first. After a click on a spoiler it is
// the old height until the text is shown again.
float shown_height(const Viewer& viewer) {
    return viewer.placed ? viewer.placed->height : 0.0f;
}

} // namespace velkyn::bbcode_render
