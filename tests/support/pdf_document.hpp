#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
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

} // namespace pdf_detail

// A document of A4 pages, each drawing its `contents` (a content stream) with the fonts `fonts`
// (F1, F2...), which every page shares.
inline std::string pdf_of_pages(const std::vector<std::string>& contents, const std::vector<std::string>& fonts) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string font_names;
  for (const std::string& font : fonts) {
    objects.push_back(font);
    font_names += fmt::format("/F{} {} 0 R ", objects.size() - 2, objects.size());
  }
  std::string kids;
  for (const std::string& content : contents) {
    const std::size_t page = objects.size() + 1;
    kids += fmt::format("{} 0 R ", page);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << {}>> "
                                  ">> /Contents {} 0 R >>",
                                  font_names, page + 1));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size());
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

// Type 1 fonts as a document names them.
inline const std::string k_helvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
inline const std::string k_courier = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";

// A Type 1 font named `name` whose printable ASCII glyphs are each `width` thousandths of the
// size wide, in the font's own encoding (no /Encoding): base Courier under another name is
// `font_of_width("Anonymous", 600)`.
inline std::string font_of_width(const std::string& name, int width) {
  std::string widths;
  for (int glyph = 32; glyph <= 126; ++glyph) {
    widths += fmt::format("{} ", width);
  }
  return fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /FirstChar 32 /LastChar 126 /Widths [{}] >>", name,
                     widths);
}

// A line drawn on a page: `text` with its first glyph at (`x`, `y`), in font `font` (1 for F1) of
// `size` points.
struct PdfText {
  std::string text;
  double x = 40;
  double y = 800;
  int font = 1;
  double size = 10;
};

// The content stream that draws `lines`.
inline std::string drawn(const std::vector<PdfText>& lines) {
  std::string content;
  for (const PdfText& line : lines) {
    content += fmt::format("BT /F{} {} Tf {:.2f} {:.2f} Td {} Tj ET\n", line.font, line.size, line.x, line.y,
                           pdf_detail::pdf_string(line.text));
  }
  return content;
}

// A one-page PDF document with `lines` of text, one under the other.
inline std::string pdf_with_lines(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 9 Tf 12 TL 40 800 Td\n";
  for (const std::string& line : lines) {
    content += pdf_detail::pdf_string(line) + " Tj T*\n";
  }
  return pdf_of_pages({content + "ET"}, {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"});
}

// A document of `lines` in Helvetica at 9 points, `lines_a_page` to a page: a long report.
inline std::string pdf_with_pages_of_lines(const std::vector<std::string>& lines, std::size_t lines_a_page = 60) {
  std::vector<std::string> pages;
  std::vector<PdfText> page;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    page.push_back({lines[i], 40, 800 - 12.0 * static_cast<double>(page.size()), 1, 9});
    if (page.size() == lines_a_page || i + 1 == lines.size()) {
      pages.push_back(drawn(page));
      page.clear();
    }
  }
  return pdf_of_pages(pages, {k_helvetica});
}

// A long report that lists `count` distinct public IPv4 addresses (in 45.0.0.0/8, up to some
// sixteen million), ten a line: indicators by the thousand in a text of some 12 bytes each.
inline std::string pdf_of_addresses(std::size_t count) {
  std::vector<std::string> lines = {"Appendix: the addresses the loader reached."};
  for (std::size_t n = 0; n < count; ++n) {
    if (n % 10 == 0) {
      lines.emplace_back();
    }
    lines.back() += fmt::format("{}45.{}.{}.{}", n % 10 == 0 ? "" : " ", n / 62500, n / 250 % 250 + 1, n % 250 + 1);
  }
  return pdf_with_pages_of_lines(lines);
}

// A line of a report: prose, or a line of code.
struct PdfLine {
  std::string text;
  bool code = false;
};

// The lines of a report page from `top` down, as typesetters lay out prose and code: prose in
// font F1 at 10 points, code in font F2 at 9 points with its indentation drawn by the place of its
// first glyph (no blank glyphs, `code_glyph` points a glyph), and an empty line of code as a
// line's gap. Gives where the next line would go in `top`.
inline std::vector<PdfText> report_lines(const std::vector<PdfLine>& lines, double& top, double code_glyph = 5.4) {
  std::vector<PdfText> drawn_lines;
  for (const PdfLine& line : lines) {
    const std::size_t indent = std::min(line.text.find_first_not_of(' '), line.text.size());
    if (indent < line.text.size()) {
      drawn_lines.push_back({line.text.substr(indent), 40 + static_cast<double>(indent) * code_glyph, top,
                             line.code ? 2 : 1, line.code ? 9.0 : 10.0});
    }
    top -= line.code ? 11 : 14;
  }
  return drawn_lines;
}

// The lines of code of `text`, one a line.
inline std::vector<PdfLine> code_lines(const std::string& text) {
  std::vector<PdfLine> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

// `lines` (report_lines) flowed down the columns whose left edges are `lefts`, from 780 points up
// to 60 of the page, code `code_glyph` points a glyph, page after page: the lines of each page.
inline std::vector<std::vector<PdfText>> flowed_pages(const std::vector<PdfLine>& lines,
                                                      const std::vector<double>& lefts, double code_glyph = 5.4) {
  std::vector<std::vector<PdfText>> pages(1);
  std::size_t column = 0;
  double top = 780;
  for (const PdfLine& line : lines) {
    if (top < 60) {
      column = (column + 1) % lefts.size();
      top = 780;
      if (column == 0) {
        pages.emplace_back();
      }
    }
    for (PdfText text : report_lines({line}, top, code_glyph)) {
      text.x += lefts[column] - 40;
      pages.back().push_back(std::move(text));
    }
  }
  return pages;
}

// `lines` flowed down the columns `lefts` of one page (flowed_pages).
inline std::vector<PdfText> flowed(const std::vector<PdfLine>& lines, const std::vector<double>& lefts,
                                   double code_glyph = 5.4) {
  return flowed_pages(lines, lefts, code_glyph).front();
}

// How many lines of prose (report_lines) fill a column (flowed_pages) below `code` lines of code.
inline std::size_t prose_filling_column(std::size_t code) {
  return static_cast<std::size_t>((780.0 - 11.0 * static_cast<double>(code) - 60) / 14) + 1;
}

// A one-page PDF report of `lines` (report_lines): prose in Helvetica, code in Courier.
inline std::string pdf_with_code(const std::vector<PdfLine>& lines) {
  double top = 800;
  return pdf_of_pages({drawn(report_lines(lines, top))}, {k_helvetica, k_courier});
}

} // namespace cti::test
