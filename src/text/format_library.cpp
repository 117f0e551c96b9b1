// {fmt}'s compiled half, built from the headers Debian ships. Every program of the project takes
// {fmt} from here instead of libfmt.so, so the service binary can carry the C++ runtime inside it
// (linked statically, unused sections dropped) with no shared library loading a second copy.
#include <fmt/format.h>
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

// The templates format.h declares but leaves to the compiled half, for the narrow characters the
// project formats.
template locale_ref::locale_ref(const std::locale&);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
FMT_END_NAMESPACE
