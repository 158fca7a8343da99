#include "check_note/check_note.hpp"

#include <array>
#include <cstring>
#include <system_error>

#include <elf.h>
#include <link.h>
#include <sodium.h>

#include "util/file.hpp"

namespace cti::check_note {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

std::size_t align_up(std::size_t size, std::size_t alignment) { return (size + alignment - 1) / alignment * alignment; }

// The GNU build id among the notes of the program's own loaded segments.
int find_build_id(dl_phdr_info* info, std::size_t, void* data) {
  auto& found = *static_cast<std::optional<std::string>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) {
      continue;
    }
    const std::size_t alignment = segment.p_align == 8 ? 8 : 4;
    // The loader gives the segment as a load address plus an offset: there is no pointer to derive it from.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    const unsigned char* const end = at + segment.p_memsz;
    // The description and the next note start at the segment's alignment from the note's own
    // start: with 8, the 12-byte header and the name are padded together, not one by one.
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) header;
      std::memcpy(&header, at, sizeof header);
      const unsigned char* name = at + sizeof header;
      const std::size_t desc_offset = align_up(sizeof header + header.n_namesz, alignment);
      if (desc_offset + header.n_descsz > static_cast<std::size_t>(end - at)) {
        break;
      }
      const unsigned char* desc = at + desc_offset;
      if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          header.n_descsz > 0) {
        found = hex(desc, header.n_descsz);
        return 1;
      }
      at += align_up(desc_offset + header.n_descsz, alignment);
    }
  }
  return 1; // the first object listed is the program; the libraries are not looked at
}

std::optional<std::string> build_id() {
  std::optional<std::string> found;
  ::dl_iterate_phdr(find_build_id, &found);
  return found;
}

} // namespace

std::optional<std::string> note_for(std::string_view content) {
  static const std::optional<std::string> build = build_id();
  if (!build || sodium_init() < 0) {
    return std::nullopt;
  }
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(content.data()),
                     content.size(), nullptr, 0);
  return "build " + *build + "\naccepted " + hex(digest.data(), digest.size()) + '\n';
}

bool holds(const std::filesystem::path& path, const std::string& note) {
  const auto text = file::read_input(path, note.size() + 1);
  return text && *text == note;
}

void record(const std::filesystem::path& path, const std::string& note) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)file::write_file_atomic(path, note, 0600);
}

} // namespace cti::check_note
