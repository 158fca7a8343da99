#pragma once

// Propagation helpers for Result<T>: return the error to the caller when `expr` failed.
#define CTI_CONCAT_INNER(a, b) a##b
#define CTI_CONCAT(a, b) CTI_CONCAT_INNER(a, b)

#define TRY(expr)                                                                                                      \
  do {                                                                                                                 \
    auto&& cti_try_result_ = (expr);                                                                                   \
    if (!cti_try_result_) {                                                                                            \
      return ::tl::unexpected(std::move(cti_try_result_).error());                                                     \
    }                                                                                                                  \
  } while (false)

// `tmp` is a name and `decl` a declaration, neither of which parentheses may enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                                                                               \
  auto&& tmp = (expr);                                                                                                 \
  if (!tmp) {                                                                                                          \
    return ::tl::unexpected(std::move(tmp).error());                                                                   \
  }                                                                                                                    \
  decl = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)

// TRY_ASSIGN(auto v, expr): declares `v` from the value of `expr`, or returns its error.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(CTI_CONCAT(cti_try_tmp_, __LINE__), decl, expr)
