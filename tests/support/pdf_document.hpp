#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace cti::test {

namespace pdf_detail {

// `text` as a PDF string.
inline std::string pdf_string(const std::string& text) {
  std::string escaped = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped + ")";
}

// A one-page document drawing `content` with the fonts `fonts` (F1, F2...).
inline std::string one_page(const std::string& content, const std::vector<std::string>& fonts) {
  std::string font_names;
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      ""};
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    font_names += fmt::format("/F{} {} 0 R ", i + 1, objects.size() + 1 + i);
  }
  objects[2] = fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << {}>> >> "
                           "/Contents {} 0 R >>",
                           font_names, objects.size() + 1 + fonts.size());
  objects.insert(objects.end(), fonts.begin(), fonts.end());
  objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (const std::size_t offset : offsets) {
    pdf += fmt::format("{:010} 00000 n \n", offset);
  }
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

} // namespace pdf_detail

// A one-page PDF document with `lines` of text, one under the other.
inline std::string pdf_with_lines(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 9 Tf 12 TL 40 800 Td\n";
  for (const std::string& line : lines) {
    content += pdf_detail::pdf_string(line) + " Tj T*\n";
  }
  return pdf_detail::one_page(content + "ET", {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"});
}

// A line of a report: prose, or a line of code.
struct PdfLine {
  std::string text;
  bool code = false;
};

// A one-page PDF report of `lines`, one under the other, as typesetters lay out prose and code: prose
// in Helvetica, code in Courier with its indentation drawn by the place of its first glyph (no blank
// glyphs), and an empty line of code as a line's gap.
inline std::string pdf_with_code(const std::vector<PdfLine>& lines) {
  constexpr double k_code_glyph = 5.4; // Courier at 9 points
  std::string content;
  double y = 800;
  for (const PdfLine& line : lines) {
    const std::size_t indent = std::min(line.text.find_first_not_of(' '), line.text.size());
    if (indent < line.text.size()) {
      content += fmt::format("BT /F{} {} Tf {:.2f} {:.2f} Td {} Tj ET\n", line.code ? 2 : 1, line.code ? 9 : 10,
                             40 + static_cast<double>(indent) * k_code_glyph, y,
                             pdf_detail::pdf_string(line.text.substr(indent)));
    }
    y -= line.code ? 11 : 14;
  }
  return pdf_detail::one_page(content,
                              {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"});
}

} // namespace cti::test
