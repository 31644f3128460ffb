#pragma once
// Text clean-up for BBCode texts: decodes HTML character references and removes characters that could
// disguise or corrupt what is drawn (controls, bidirectional overrides, byte-order marks, tag
// characters). Pure functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::bbcode_render {

// Removed wherever they appear: U+0000-U+001F except tab, line feed and carriage return; U+007F;
// U+0080-U+009F; U+202A-U+202E; U+2066-U+2069; U+FEFF; U+E0000-U+E007F.
bool is_unsafe(char32_t c);

// The text with numeric references (&#65; &#x41;, 1 to 7 digits, a Unicode scalar value) and the named
// references &amp; &lt; &gt; &quot; &apos; &nbsp; decoded, and unsafe characters removed (also when a
// reference produces one). Always valid UTF-8: bytes that are not UTF-8 become U+FFFD.
std::string decode_text(std::string_view text);

// As decode_text, appending to `out`.
void append_decoded(std::string& out, std::string_view text);

// Whether decode_text would return the text unchanged (no "&", nothing unsafe, valid UTF-8).
bool is_clean_text(std::string_view text);

// decode_text without a copy when nothing changes: the text itself when it is clean, otherwise the
// decoded text written into `scratch` (replacing what it held).
std::string_view decode_view(std::string_view text, std::string& scratch);

// Copies the text to `copy` (text.size() bytes) and appends to `unclean`, in increasing order, the
// offset of every character that keeps the text from being clean: each "&", each unsafe character and
// the first byte of each sequence that is not UTF-8. One pass over a whole text then answers
// is_clean_text for its slices: a slice that no character reaches across (one that begins and ends
// beside ASCII bytes, say) is clean exactly when none of these offsets lies inside it. Stops looking
// once more than `most` are found, and returns how far the list is complete: every character that
// starts before that offset is in it (the text's size when the whole text was looked at).
std::size_t copy_and_find_unclean(std::string_view text, char* copy, std::vector<std::size_t>& unclean,
                                  std::size_t most);

} // namespace velkyn::bbcode_render
