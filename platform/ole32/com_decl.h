/* One declaration per COM interface.
 *
 * An interface is written once, as a table macro of its members in slot order:
 *
 *   #define ZYN_IFACE_ISorvat(X, I) \
 *     X(I, propget, rating, 1, (retval, LONG*, pVal)) \
 *     X(I, propput, rating, 1, (in, LONG, newVal)) \
 *     X(I, method, Reset, 2, (none, void, ))
 *   ZYN_DECLARE_INTERFACE(ISorvat, ZYN_TYPEFLAG_OLEAUTOMATION, ZYN_IFACE_ISorvat)
 *
 * Each entry is X(interface, kind, name, dispid, parameter...), with kind propget (method get_name),
 * propput (put_name) or method (name), and each parameter a tuple (direction, C type, name) with
 * direction in, out or retval; a method without parameters has the single tuple (none, void, ).
 *
 * From the table, ZYN_DECLARE_INTERFACE makes:
 *   C++: the abstract struct (IUnknown's three slots, then the members in table order) and
 *        ZynInterfaceTraits<I> (iid, name, and the type-library description of every member);
 *   C:   the struct with its lpVtbl and the vtable struct in the same slot order.
 * The interface id is the GUID named IID_<interface>, defined before with ZYN_DEFINE_GUID, and every
 * interface named in a table is first forward-declared with ZYN_FORWARD_INTERFACE.
 * All interfaces derive from IUnknown directly.
 *
 * An implementing class declares all members of an interface, as overrides, with ZYN_INTERFACE_MEMBERS(I)
 * (the table must be named ZYN_IFACE_<I>). ZYN_DECLARE_DISPINTERFACE(D) describes an outgoing dispinterface
 * (id DIID_<D>) for the type library; ZYN_DECLARE_ENUM(E, TABLE) an enumeration, TABLE(X) listing
 * X(name, value). The registration keys of an interface (Interface\{IID}) come from the same description
 * (platform/oleaut32/typelib.h). */
#ifndef ZYN_PLATFORM_COM_DECL_H
#define ZYN_PLATFORM_COM_DECL_H

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method

/* Type flags of an interface's type-library description. */
#define ZYN_TYPEFLAG_NONEXTENSIBLE 0x80
#define ZYN_TYPEFLAG_DUAL 0x40
#define ZYN_TYPEFLAG_OLEAUTOMATION 0x100

/* Preprocessor helpers (up to 8 parameters per member). */
#define ZYN_PP_CAT_(a, b) a##b
#define ZYN_PP_CAT(a, b) ZYN_PP_CAT_(a, b)
#define ZYN_PP_STR_(x) #x
#define ZYN_PP_STR(x) ZYN_PP_STR_(x)
#define ZYN_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N
#define ZYN_PP_NARGS(...) ZYN_PP_NARGS_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)

#define ZYN_PP_JOIN_1(m, a) m a
#define ZYN_PP_JOIN_2(m, a, ...) m a, ZYN_PP_JOIN_1(m, __VA_ARGS__)
#define ZYN_PP_JOIN_3(m, a, ...) m a, ZYN_PP_JOIN_2(m, __VA_ARGS__)
#define ZYN_PP_JOIN_4(m, a, ...) m a, ZYN_PP_JOIN_3(m, __VA_ARGS__)
#define ZYN_PP_JOIN_5(m, a, ...) m a, ZYN_PP_JOIN_4(m, __VA_ARGS__)
#define ZYN_PP_JOIN_6(m, a, ...) m a, ZYN_PP_JOIN_5(m, __VA_ARGS__)
#define ZYN_PP_JOIN_7(m, a, ...) m a, ZYN_PP_JOIN_6(m, __VA_ARGS__)
#define ZYN_PP_JOIN_8(m, a, ...) m a, ZYN_PP_JOIN_7(m, __VA_ARGS__)
/* m applied to each tuple, comma-separated */
#define ZYN_PP_JOIN(m, ...) ZYN_PP_CAT(ZYN_PP_JOIN_, ZYN_PP_NARGS(__VA_ARGS__))(m, __VA_ARGS__)

#define ZYN_PP_EACH_1(m, a) m a
#define ZYN_PP_EACH_2(m, a, ...) m a ZYN_PP_EACH_1(m, __VA_ARGS__)
#define ZYN_PP_EACH_3(m, a, ...) m a ZYN_PP_EACH_2(m, __VA_ARGS__)
#define ZYN_PP_EACH_4(m, a, ...) m a ZYN_PP_EACH_3(m, __VA_ARGS__)
#define ZYN_PP_EACH_5(m, a, ...) m a ZYN_PP_EACH_4(m, __VA_ARGS__)
#define ZYN_PP_EACH_6(m, a, ...) m a ZYN_PP_EACH_5(m, __VA_ARGS__)
#define ZYN_PP_EACH_7(m, a, ...) m a ZYN_PP_EACH_6(m, __VA_ARGS__)
#define ZYN_PP_EACH_8(m, a, ...) m a ZYN_PP_EACH_7(m, __VA_ARGS__)
/* m applied to each tuple, one after the other */
#define ZYN_PP_EACH(m, ...) ZYN_PP_CAT(ZYN_PP_EACH_, ZYN_PP_NARGS(__VA_ARGS__))(m, __VA_ARGS__)

/* The C name of a member: get_x, put_x or x. */
#define ZYN_MEMBER_NAME_propget(name) get_##name
#define ZYN_MEMBER_NAME_propput(name) put_##name
#define ZYN_MEMBER_NAME_method(name) name
#define ZYN_MEMBER_NAME(kind, name) ZYN_PP_CAT(ZYN_MEMBER_NAME_, kind)(name)

/* C form: function pointers taking the interface pointer first. */
#define ZYN_C_PARAM_in(type, name) , type name
#define ZYN_C_PARAM_out(type, name) , type name
#define ZYN_C_PARAM_retval(type, name) , type name
#define ZYN_C_PARAM_none(type, name)
#define ZYN_C_PARAM_(dir, type, name) ZYN_PP_CAT(ZYN_C_PARAM_, dir)(type, name)
#define ZYN_C_MEMBER_(I, kind, name, id, ...) \
  HRESULT(STDMETHODCALLTYPE* ZYN_MEMBER_NAME(kind, name))(I * This ZYN_PP_EACH(ZYN_C_PARAM_, __VA_ARGS__));

#ifdef __cplusplus

#include <cstddef>
#include <type_traits>

enum ZynParamDirection { ZYN_PARAM_IN = 1, ZYN_PARAM_OUT = 2, ZYN_PARAM_RETVAL = 2 | 8 };
enum ZynMemberKind { ZYN_MEMBER_METHOD = 1, ZYN_MEMBER_PROPGET = 2, ZYN_MEMBER_PROPPUT = 4 };
enum ZynInterfaceKind { ZYN_TKIND_INTERFACE = 3, ZYN_TKIND_DISPATCH = 4 };

struct ZynTypeLibParam {
  int direction;     // ZynParamDirection
  VARTYPE vt;        // automation type (VT_BYREF for a pointer to it)
  const char* type;  // the C type as declared ("IUrlInfo**", "BSTR")
  const char* name;
};

struct ZynTypeLibMember {
  int kind;  // ZynMemberKind
  const char* name;
  DISPID dispid;
  const ZynTypeLibParam* params;
  size_t paramCount;
};

struct ZynTypeLibInterface {
  const char* name;
  const GUID* iid;
  unsigned flags;  // ZYN_TYPEFLAG_*
  int kind;        // ZynInterfaceKind
  const ZynTypeLibMember* members;  // in slot order, from slot 3
  size_t memberCount;
};

struct ZynTypeLibCoClass {
  const char* name;
  const CLSID* clsid;
  const ZynTypeLibInterface* defaultInterface;
  const ZynTypeLibInterface* sourceInterface;  // null when none
};

struct ZynTypeLibEnumValue {
  const char* name;
  LONG value;
};

struct ZynTypeLibEnum {
  const char* name;
  const ZynTypeLibEnumValue* values;
  size_t valueCount;
};

struct ZynTypeLib {
  const char* name;
  const GUID* libid;
  WORD majorVersion;
  WORD minorVersion;
  LCID lcid;
  unsigned flags;  // LIBFLAG_*
  const ZynTypeLibInterface* const* interfaces;
  size_t interfaceCount;
  const ZynTypeLibCoClass* coclasses;
  size_t coclassCount;
  const ZynTypeLibEnum* enums;
  size_t enumCount;
};

/* Specialised for every interface by ZYN_DECLARE_INTERFACE. */
template <class I>
struct ZynInterfaceTraits;
/* True for every interface named by ZYN_FORWARD_INTERFACE. */
template <class I>
struct ZynIsInterface : std::false_type {};

template <class T>
constexpr VARTYPE ZynVarTypeOf();

namespace zyn::com::detail {
template <class T>
constexpr VARTYPE VarTypeOfValue() {
  if constexpr (std::is_same_v<T, OLECHAR*>) {
    return VT_BSTR;
  } else if constexpr (std::is_same_v<T, const OLECHAR*>) {
    return VT_LPWSTR;
  } else if constexpr (std::is_enum_v<T>) {
    return VT_I4;
  } else if constexpr (std::is_same_v<T, LONG> || std::is_same_v<T, INT>) {
    return VT_I4;
  } else if constexpr (std::is_same_v<T, ULONG> || std::is_same_v<T, UINT>) {
    return VT_UI4;
  } else if constexpr (std::is_same_v<T, LONGLONG>) {
    return VT_I8;
  } else if constexpr (std::is_same_v<T, ULONGLONG>) {
    return VT_UI8;
  } else if constexpr (std::is_same_v<T, SHORT>) {
    return VT_I2;
  } else if constexpr (std::is_same_v<T, USHORT>) {
    return VT_UI2;
  } else if constexpr (std::is_same_v<T, BYTE>) {
    return VT_UI1;
  } else if constexpr (std::is_pointer_v<T> && ZynIsInterface<std::remove_cv_t<std::remove_pointer_t<T>>>::value) {
    return VT_UNKNOWN;
  } else if constexpr (std::is_pointer_v<T> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, SAFEARRAY>) {
    return VT_SAFEARRAY;
  } else if constexpr (std::is_pointer_v<T>) {
    return VT_PTR;
  } else {
    return VT_USERDEFINED;
  }
}
}  // namespace zyn::com::detail

/* The automation type of a declared parameter type: a value type, or VT_BYREF of it for a pointer to
 * an automation value (BSTR*, LONG*, IUrlInfo**). */
template <class T>
constexpr VARTYPE ZynVarTypeOf() {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    constexpr VARTYPE inner = zyn::com::detail::VarTypeOfValue<P>();
    if constexpr (!std::is_same_v<P, OLECHAR> && inner != VT_USERDEFINED && inner != VT_PTR) {
      return static_cast<VARTYPE>(inner | VT_BYREF);
    }
  }
  return zyn::com::detail::VarTypeOfValue<U>();
}

#define ZYN_CXX_PARAM_(dir, type, name) type name
#define ZYN_CXX_MEMBER_(I, kind, name, id, ...) \
  virtual HRESULT STDMETHODCALLTYPE ZYN_MEMBER_NAME(kind, name)(ZYN_PP_JOIN(ZYN_CXX_PARAM_, __VA_ARGS__)) = 0;

/* In an implementing class: the declarations of all members of interface I, as overrides. */
#define ZYN_CXX_OVERRIDE_(I, kind, name, id, ...) \
  HRESULT STDMETHODCALLTYPE ZYN_MEMBER_NAME(kind, name)(ZYN_PP_JOIN(ZYN_CXX_PARAM_, __VA_ARGS__)) override;
#define ZYN_INTERFACE_MEMBERS(I) ZYN_IFACE_##I(ZYN_CXX_OVERRIDE_, I)

#define ZYN_TL_DIR_in ZYN_PARAM_IN
#define ZYN_TL_DIR_out ZYN_PARAM_OUT
#define ZYN_TL_DIR_retval ZYN_PARAM_RETVAL
#define ZYN_TL_PARAM_in(type, name) , ZynTypeLibParam{ZYN_PARAM_IN, ZynVarTypeOf<type>(), #type, #name}
#define ZYN_TL_PARAM_out(type, name) , ZynTypeLibParam{ZYN_PARAM_OUT, ZynVarTypeOf<type>(), #type, #name}
#define ZYN_TL_PARAM_retval(type, name) , ZynTypeLibParam{ZYN_PARAM_RETVAL, ZynVarTypeOf<type>(), #type, #name}
#define ZYN_TL_PARAM_none(type, name)
#define ZYN_TL_PARAM_(dir, type, name) ZYN_PP_CAT(ZYN_TL_PARAM_, dir)(type, name)
#define ZYN_TL_KIND_propget ZYN_MEMBER_PROPGET
#define ZYN_TL_KIND_propput ZYN_MEMBER_PROPPUT
#define ZYN_TL_KIND_method ZYN_MEMBER_METHOD
/* Each member's parameters: a leading empty entry keeps the array non-empty. */
#define ZYN_TL_PARAMS_(I, kind, name, id, ...)                                              \
  static constexpr ZynTypeLibParam ZYN_PP_CAT(params_, ZYN_MEMBER_NAME(kind, name))[] = { \
      ZynTypeLibParam{0, 0, nullptr, nullptr} ZYN_PP_EACH(ZYN_TL_PARAM_, __VA_ARGS__)};
#define ZYN_TL_MEMBER_(I, kind, name, id, ...)                                                         \
  , ZynTypeLibMember{ZYN_TL_KIND_##kind, #name, id, ZYN_PP_CAT(params_, ZYN_MEMBER_NAME(kind, name)) + 1, \
                     sizeof(ZYN_PP_CAT(params_, ZYN_MEMBER_NAME(kind, name))) / sizeof(ZynTypeLibParam) - 1}

#define ZYN_FORWARD_INTERFACE(I) \
  struct I;                      \
  template <>                    \
  struct ZynIsInterface<I> : std::true_type {}

#define ZYN_INTERFACE_TRAITS_(I, typeFlags, tkind, TABLE)                                             \
  template <>                                                                                         \
  struct ZynInterfaceTraits<I> {                                                                      \
    static constexpr const GUID& iid = IID_##I;                                                       \
    static constexpr const char* name = #I;                                                           \
    TABLE(ZYN_TL_PARAMS_, I)                                                                          \
    static constexpr ZynTypeLibMember members[] = {ZynTypeLibMember{0, nullptr, 0, nullptr, 0} TABLE( \
        ZYN_TL_MEMBER_, I)};                                                                          \
    static constexpr ZynTypeLibInterface info = {                                                     \
        #I, &IID_##I, typeFlags, tkind, members + 1, sizeof(members) / sizeof(ZynTypeLibMember) - 1};   \
  }

#define ZYN_DECLARE_INTERFACE(I, typeFlags, TABLE) \
  struct I : public IUnknown {                     \
    TABLE(ZYN_CXX_MEMBER_, I)                      \
  };                                               \
  ZYN_INTERFACE_TRAITS_(I, typeFlags, ZYN_TKIND_INTERFACE, TABLE)

/* A dispinterface of the type library (no vtable of its own); its id is DIID_<name>. */
#define ZYN_NO_MEMBERS_(X, I)
#define ZYN_DECLARE_DISPINTERFACE(D)                          \
  struct D;                                                   \
  template <>                                                 \
  struct ZynInterfaceTraits<D> {                              \
    static constexpr const GUID& iid = DIID_##D;              \
    static constexpr const char* name = #D;                   \
    static constexpr ZynTypeLibInterface info = {             \
        #D, &DIID_##D, 0, ZYN_TKIND_DISPATCH, nullptr, 0};    \
  }

/* An enumeration of a type library, declared as a type alias of an anonymous enum: TABLE(X) lists X(name, value).
 * In C++ its underlying type is fixed to INT, so that any 32-bit value an add-on passes is a valid value (as
 * it is in C). */
template <class E>
struct ZynEnumTraits;
#define ZYN_ENUM_VALUE_(name, value) name = value,
#define ZYN_ENUM_INFO_(name, value) ZynTypeLibEnumValue{#name, value},
#define ZYN_DECLARE_ENUM(E, TABLE)                                                         \
  typedef enum : INT { TABLE(ZYN_ENUM_VALUE_) } E;                                         \
  template <>                                                                              \
  struct ZynEnumTraits<E> {                                                                \
    static constexpr ZynTypeLibEnumValue values[] = {TABLE(ZYN_ENUM_INFO_)};               \
    static constexpr ZynTypeLibEnum info = {#E, values, sizeof(values) / sizeof(values[0])}; \
  }

#define __uuidof(I) (ZynInterfaceTraits<std::remove_cv_t<std::remove_pointer_t<std::remove_cvref_t<I>>>>::iid)

#else /* C */

#define ZYN_FORWARD_INTERFACE(I) typedef struct I I

#define ZYN_DECLARE_INTERFACE(I, typeFlags, TABLE)                                                \
  typedef struct I##Vtbl {                                                                       \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(I * This, REFIID riid, void** ppvObject);         \
    ULONG(STDMETHODCALLTYPE* AddRef)(I * This);                                                  \
    ULONG(STDMETHODCALLTYPE* Release)(I * This);                                                 \
    TABLE(ZYN_C_MEMBER_, I)                                                                      \
  } I##Vtbl;                                                                                     \
  struct I {                                                                                     \
    const struct I##Vtbl* lpVtbl;                                                                \
  }

#define ZYN_DECLARE_DISPINTERFACE(D) typedef struct D D

#define ZYN_ENUM_VALUE_(name, value) name = value,
#define ZYN_DECLARE_ENUM(E, TABLE) typedef enum { TABLE(ZYN_ENUM_VALUE_) } E


#endif /* __cplusplus */

#endif
