#pragma once
// Microsoft's WebView2.h, as restored from its SDK, compiled by mingw-w64 g++ without touching the
// restored file. Its IIDs become constant expressions, so that a test can compare them while compiling.
// Define CINTERFACE before including this for the header's C form (explicit vtable structs).
#include <windows.h>
#include <eventtoken.h>
#include <oaidl.h>
#include <objidl.h>

// The header defines every IID as `EXTERN_C __declspec(selectany) const IID IID_X = {...};` and spells
// __declspec nowhere else: made constexpr there, the definitions stay selectany and their values become
// usable in static_assert. Any other __declspec it gained would expand to an unknown name and stop the
// build here, rather than be dropped silently.
// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-reserved-identifier): the header can only be
// adapted by macros, this one by its own reserved name.
#pragma push_macro("__declspec")
#undef __declspec
#define __declspec(attribute) TESSALUNE_OFFICIAL_DECLSPEC_##attribute
#define TESSALUNE_OFFICIAL_DECLSPEC_selectany __attribute__((selectany)) constexpr
#include <WebView2.h>
#undef TESSALUNE_OFFICIAL_DECLSPEC_selectany
#pragma pop_macro("__declspec")
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-reserved-identifier)
