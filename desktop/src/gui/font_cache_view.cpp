/*
 * Saves a built ImGui font atlas as one binary blob (a key, then the texture, each font's metrics
 * and raw glyph array, the text styles' font indices and the glyph pool rectangle) and reads it
 * back. save writes in a fixed order with put and put_bytes, and read_atlas and read_font read
 * that same order back through Reader. Each count, size and index is refused if it is out of
 * range. The texture pixels are copied in only after the whole blob parses and ends exactly, and
 * load clears the atlas on any failure. The emoji table is not stored but worked out again from
 * the loaded glyphs.
 */
#include "gui/font_cache_view.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <vector>

#include <link.h>
#include <sys/stat.h>

#include "check_note/check_note.hpp"
#include "gui/display_text.hpp"
#include "util/file.hpp"

namespace cti::gui::font_cache {

namespace {

// Glyphs and ImVec4 values are written and read as raw bytes by put and memcpy, which needs them
// trivially copyable.
static_assert(std::is_trivially_copyable_v<ImFontGlyph> && std::is_trivially_copyable_v<ImVec4>);

// Far above any atlas the program builds (about 4 MB): a larger file is not one of ours.
constexpr std::uint64_t k_max_file = 256ULL * 1024 * 1024;

// How a file is found on disk: a file replaced or changed in place differs in one of these.
std::string identity(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    return std::string(path) + " missing\n";
  }
  // Size, nanosecond modification time, device and inode; each entry ends in a newline so entries
  // cannot run into each other in the key text.
  return std::string(path) + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + '\n';
}

// dl_iterate_phdr callback: appends the identity of each loaded object that has a name (the main
// program is usually reported with an empty one) and returns 0 to keep the walk going.
int add_library(dl_phdr_info* info, std::size_t, void* data) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
    *static_cast<std::string*>(data) += "library " + identity(info->dlpi_name);
  }
  return 0;
}

// Appends the value's bytes as they lie in memory, so the file only reads back under the same type
// layout, which the key ties to this build.
template <typename T> void put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A 64-bit length goes before the bytes, and Reader::bytes checks it against the size it expects.
void put_bytes(std::string& out, const void* data, std::size_t size) {
  put(out, static_cast<std::uint64_t>(size));
  out.append(static_cast<const char*>(data), size);
}

// Reads back what put() wrote, failing once for good on the first read past the end.
class Reader {
public:
  explicit Reader(std::string_view data) : data_(data) {}

  // On a short read `value` is left unchanged and the position does not move.
  template <typename T> bool get(T& value) {
    if (!take(sizeof value)) {
      return false;
    }
    std::memcpy(&value, data_.data() + pos_ - sizeof value, sizeof value);
    return true;
  }

  // A block written by put_bytes of exactly `size` bytes, null when it is not there.
  const char* bytes(std::size_t size) {
    std::uint64_t stored = 0;
    // The stored length must equal the expected size exactly, so a key of another length or a
    // cut-off block fails here.
    if (!get(stored) || stored != size || !take(size)) {
      return nullptr;
    }
    return data_.data() + pos_ - size;
  }

  bool at_end() const { return pos_ == data_.size(); }

private:
  bool take(std::size_t size) {
    // Compared against what remains rather than as pos_ + size, so a huge size cannot overflow the
    // sum; pos_ never passes data_.size().
    if (size > data_.size() - pos_) {
      return false;
    }
    pos_ += size;
    return true;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

// The text styles in the order they are kept.
constexpr std::array<ImFont * Fonts::*, 5> k_styles{&Fonts::body, &Fonts::heading, &Fonts::strong, &Fonts::small,
                                                    &Fonts::monospace};

// The per-font values the lookup tables are built from.
struct FontMetrics {
  // Written and read as one raw block, so field order and padding are part of the file format.
  float font_size = 0;
  float scale = 0;
  float ascent = 0;
  float descent = 0;
  int total_surface = 0;
  ImWchar fallback = 0;
  ImWchar ellipsis = 0;
  ImWchar dot = 0;
};

// The place of `font` among the atlas's fonts, -1 when it is not one of them.
std::int32_t index_of(const ImFontAtlas& atlas, const ImFont* font) {
  for (int i = 0; i < atlas.Fonts.Size; ++i) {
    if (atlas.Fonts[i] == font) {
      return i;
    }
  }
  return -1;
}

bool read_font(Reader& in, ImFont& font) {
  FontMetrics m;
  std::uint64_t glyphs = 0;
  // A zero count is refused, since such a font could not have its fallback glyph; counts of 0xFFFF
  // and up are refused too, which also bounds the block size asked of bytes().
  if (!in.get(m) || !in.get(glyphs) || glyphs == 0 || glyphs >= 0xFFFF) {
    return false;
  }
  const char* data = in.bytes(glyphs * sizeof(ImFontGlyph));
  if (data == nullptr) {
    return false;
  }
  font.FontSize = m.font_size;
  font.Scale = m.scale;
  font.Ascent = m.ascent;
  font.Descent = m.descent;
  font.MetricsTotalSurface = m.total_surface;
  font.FallbackChar = m.fallback;
  font.EllipsisChar = m.ellipsis;
  font.DotChar = m.dot;
  // Resized first so Data has room for exactly `glyphs` entries before the copy.
  font.Glyphs.resize(static_cast<int>(glyphs));
  std::memcpy(static_cast<void*>(font.Glyphs.Data), data, glyphs * sizeof(ImFontGlyph));
  // The lookup tables are as long as the highest code point: a damaged one must not size them.
  if (std::any_of(font.Glyphs.begin(), font.Glyphs.end(),
                  [](const ImFontGlyph& g) { return g.Codepoint > IM_UNICODE_CODEPOINT_MAX; })) {
    return false;
  }
  font.BuildLookupTable();
  // A font whose FallbackChar has no glyph is refused, since ImGui draws every missing character
  // with that glyph.
  return font.FindGlyphNoFallback(font.FallbackChar) != nullptr;
}

bool read_atlas(Reader& in, ImFontAtlas& atlas, Fonts& fonts) {
  int width = 0;
  int height = 0;
  std::uint64_t font_count = 0;
  // The 16384 cap on each side keeps width * height small enough to size the texture block; the
  // font count must be from 1 to 64.
  if (!in.get(width) || !in.get(height) || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      !in.get(atlas.TexUvScale) || !in.get(atlas.TexUvWhitePixel) || !in.get(atlas.TexUvLines) || !in.get(font_count) ||
      font_count == 0 || font_count > 64) {
    return false;
  }
  const std::size_t texels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const char* pixels = in.bytes(texels);
  if (pixels == nullptr) {
    return false;
  }
  for (std::uint64_t i = 0; i < font_count; ++i) {
    // Each font joins atlas.Fonts before it is read, so on failure the atlas holds it and load's
    // atlas.Clear() frees it.
    ImFont* font = IM_NEW(ImFont);
    font->ContainerAtlas = &atlas;
    atlas.Fonts.push_back(font);
    if (!read_font(in, *font)) {
      return false;
    }
  }
  for (ImFont* Fonts::*style : k_styles) {
    std::int32_t index = 0;
    // save writes -1 for a style that is null or not in the atlas; any index below that or past
    // the font list is refused.
    if (!in.get(index) || index < -1 || index >= atlas.Fonts.Size) {
      return false;
    }
    fonts.*style = index < 0 ? nullptr : atlas.Fonts[index];
  }
  GlyphPoolArea& pool = fonts.pool;
  // The pool rectangle must have no negative values and lie wholly inside the texture read above.
  if (!in.get(pool.x) || !in.get(pool.y) || !in.get(pool.width) || !in.get(pool.height) || pool.x < 0 || pool.y < 0 ||
      pool.width < 0 || pool.height < 0 || pool.x + pool.width > width || pool.y + pool.height > height) {
    return false;
  }
  // Any trailing byte refuses the file: the read must use up exactly what save wrote.
  if (!in.at_end()) {
    return false;
  }
  atlas.TexWidth = width;
  atlas.TexHeight = height;
  // The atlas owns this IM_ALLOC buffer; TexReady marks the texture as available without a new
  // Build.
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(texels));
  std::memcpy(atlas.TexPixelsAlpha8, pixels, texels);
  atlas.TexReady = true;
  return true;
}

} // namespace

// The key text names the toolkit version, the sizes of ImFontGlyph and ImFont, every named loaded
// library and each font file; check_note::note_for then derives the key from it.
std::optional<std::string> key_for(std::span<const char* const> font_files) {
  std::string what = "font atlas\ntoolkit " + std::string(ImGui::GetVersion()) + " glyph " +
                     std::to_string(sizeof(ImFontGlyph)) + " font " + std::to_string(sizeof(ImFont)) + '\n';
  ::dl_iterate_phdr(add_library, &what);
  for (const char* file : font_files) {
    what += "font " + identity(file);
  }
  return check_note::note_for(what);
}

void save(const std::filesystem::path& path, const std::string& key, const ImFontAtlas& atlas, const Fonts& fonts) {
  // Without a ready Alpha8 texture there is nothing to keep.
  if (atlas.TexPixelsAlpha8 == nullptr || !atlas.TexReady) {
    return;
  }
  std::string out;
  // The key goes first so load can turn away a file from another build before reading anything
  // else.
  put_bytes(out, key.data(), key.size());
  put(out, atlas.TexWidth);
  put(out, atlas.TexHeight);
  put(out, atlas.TexUvScale);
  put(out, atlas.TexUvWhitePixel);
  put(out, atlas.TexUvLines);
  // The font count comes before the pixel block, in the order read_atlas reads them.
  put(out, static_cast<std::uint64_t>(atlas.Fonts.Size));
  put_bytes(out, atlas.TexPixelsAlpha8,
            static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight));
  for (const ImFont* font : atlas.Fonts) {
    put(out, FontMetrics{font->FontSize, font->Scale, font->Ascent, font->Descent, font->MetricsTotalSurface,
                         font->FallbackChar, font->EllipsisChar, font->DotChar});
    put(out, static_cast<std::uint64_t>(font->Glyphs.Size));
    put_bytes(out, font->Glyphs.Data, static_cast<std::size_t>(font->Glyphs.Size) * sizeof(ImFontGlyph));
  }
  for (ImFont* Fonts::*style : k_styles) {
    // index_of gives -1 for a style not in the atlas, a null one included.
    put(out, index_of(atlas, fonts.*style));
  }
  put(out, fonts.pool.x);
  put(out, fonts.pool.y);
  put(out, fonts.pool.width);
  put(out, fonts.pool.height);
  std::error_code ec;
  // The error code takes any failure instead of an exception; the write below is tried either way.
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)file::write_file_atomic(path, out, 0600);
}

std::optional<Fonts> load(const std::filesystem::path& path, const std::string& key, ImFontAtlas& atlas) {
  // The read is capped by k_max_file.
  const auto data = file::read_input(path, k_max_file);
  if (!data) {
    return std::nullopt;
  }
  Reader in(*data);
  // Exactly key.size() bytes under their length prefix; a stored key of another length already
  // fails inside bytes().
  const char* stored_key = in.bytes(key.size());
  Fonts fonts;
  if (stored_key == nullptr || std::string_view(stored_key, key.size()) != key || !read_atlas(in, atlas, fonts)) {
    // Clear drops the fonts read_atlas had already added, leaving the atlas empty.
    atlas.Clear();
    return std::nullopt;
  }
  // An emoji is drawn when one of the fonts has its glyph, as when the atlas was built.
  fonts.emoji.assign(k_emoji_slots, false);
  for (std::size_t slot = 0; slot < k_emoji_slots; ++slot) {
    for (const ImFont* font : atlas.Fonts) {
      // The slot counts as drawn as soon as any one font has a glyph under the slot's code.
      fonts.emoji[slot] = fonts.emoji[slot] || font->FindGlyphNoFallback(emoji_glyph_code(slot)) != nullptr;
    }
  }
  return fonts;
}

} // namespace cti::gui::font_cache
