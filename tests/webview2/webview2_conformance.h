#pragma once
// What "the same as Microsoft's" means for a method of one side's own WebView2 declarations: the same
// return type and the same parameters, after each type the side declares itself is replaced by the
// official type it stands for. Each translation unit names those counterparts with
// TESSALUNE_SAME_TYPE; a type it forgets stays itself, and so fails to match.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace conformance {

template <class Own>
struct Official {
  using type = Own;
};
template <class Own>
using OfficialOf = typename Official<Own>::type;
template <class Own>
struct Official<Own*> {
  using type = OfficialOf<Own>*;
};
template <class Own>
struct Official<Own&> {
  using type = OfficialOf<Own>&;
};
template <class Own>
struct Official<const Own> {
  using type = const OfficialOf<Own>;
};

// A COM interface in either of the header's forms: C (a vtable pointer) or C++ (derived from IUnknown).
template <class T, class = void>
inline constexpr bool hasVtablePointer = false;
template <class T>
inline constexpr bool hasVtablePointer<T, std::void_t<decltype(std::declval<T&>().lpVtbl->QueryInterface)>> = true;
template <class T>
concept ComInterface = hasVtablePointer<T> || std::is_base_of_v<IUnknown, T>;

// Looser declarations that keep the binary interface, for what a side only passes on or never reads.
// Anything else must be exactly the official type.
template <class Own, class Theirs>
inline constexpr bool loosened = false;
// An interface pointer the side only passes on, or passes as null, may be declared as IUnknown.
template <ComInterface Theirs>
inline constexpr bool loosened<IUnknown*, Theirs*> = true;
template <ComInterface Theirs>
inline constexpr bool loosened<IUnknown**, Theirs**> = true;
// An enum the side never names may be a 32-bit integer.
template <class Theirs>
  requires(std::is_enum_v<Theirs> && sizeof(Theirs) == sizeof(std::int32_t))
inline constexpr bool loosened<std::int32_t, Theirs> = true;
template <class Theirs>
  requires(std::is_enum_v<Theirs> && sizeof(Theirs) == sizeof(std::int32_t))
inline constexpr bool loosened<std::int32_t*, Theirs*> = true;
// A structure the side never reads may be an untyped pointer.
template <class Theirs>
  requires(std::is_class_v<Theirs> && !ComInterface<Theirs>)
inline constexpr bool loosened<void*, Theirs*> = true;

template <class Own, class Theirs>
inline constexpr bool sameType = std::is_same_v<OfficialOf<Own>, Theirs> || loosened<Own, Theirs>;

// A member function seen as the function its vtable slot holds: the object comes first.
template <class Function>
struct AsSlot {
  using type = Function;
};
template <class Result, class Object, class... Parameters>
struct AsSlot<Result (Object::*)(Parameters...)> {
  using type = Result (*)(Object*, Parameters...);
};

template <class Own, class Theirs>
struct SameSignature : std::false_type {};
template <class OwnResult, class... OwnParameters, class TheirResult, class... TheirParameters>
struct SameSignature<OwnResult (*)(OwnParameters...), TheirResult (*)(TheirParameters...)> {
  static constexpr bool value = [] {
    if constexpr (sizeof...(OwnParameters) != sizeof...(TheirParameters)) {
      return false;
    } else {
      return sameType<OwnResult, TheirResult> && (sameType<OwnParameters, TheirParameters> && ...);
    }
  }();
};
template <class Own, class Theirs>
inline constexpr bool sameSignature = SameSignature<typename AsSlot<Own>::type, typename AsSlot<Theirs>::type>::value;

constexpr bool sameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (std::size_t i = 0; i < sizeof a.Data4; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

}  // namespace conformance

// NOLINTBEGIN(cppcoreguidelines-macro-usage): the checks are tables of names, each used as a type,
// a member and a message.
#define TESSALUNE_SAME_TYPE(own, official) \
  template <>                              \
  struct conformance::Official<own> {      \
    using type = official;                 \
  }
// NOLINTEND(cppcoreguidelines-macro-usage)
