// The navigation library's value record `zelvit::value`, the six geometric
// value types, and the library records a value can point to.
//
// Every type here crosses into the navigation library as raw memory, so its
// layout is a wire format: little-endian, 8-byte pointers and sizes, checked
// by the static_asserts beside each declaration. A record is used by one
// thread at a time; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

static_assert(sizeof(long) == 8 && sizeof(void*) == 8 && sizeof(std::size_t) == 8,
              "the navigation library's records assume an LP64 platform");

// ---------------------------------------------------------------------------
// Command-tree node record (global, as the library names it).
// size (4) | type (4) | next (8) | child (8) | id (8) | label (8) | description (8)
enum siActionNodeType_e : std::int32_t {
  e_command_set_node = 0,
  e_category_node = 1,
  e_command_node = 2,
};

struct siActionNodeEx_s {
  std::uint32_t size;       // always 48
  siActionNodeType_e type;  //
  siActionNodeEx_s* next;   // next sibling, or null
  siActionNodeEx_s* child;  // first child, or null
  const char* id;           // null when empty
  const char* label;        // null when empty
  const char* description;  // null when empty
};
static_assert(sizeof(siActionNodeEx_s) == 48);
static_assert(offsetof(siActionNodeEx_s, type) == 4 && offsetof(siActionNodeEx_s, next) == 8 &&
              offsetof(siActionNodeEx_s, child) == 16 && offsetof(siActionNodeEx_s, id) == 24 &&
              offsetof(siActionNodeEx_s, label) == 32 &&
              offsetof(siActionNodeEx_s, description) == 40);

// ---------------------------------------------------------------------------
// Image entries an image array points to. The client only prints them.
enum siImageType_e : std::int32_t {
  e_none = 0,
  e_image_file = 1,
  e_resource_file = 2,
  e_image = 3,
};

// file_name (8) | index (4) | padding (4)
struct siImageFile_s {
  const char* file_name;
  std::uint32_t index;
};
static_assert(sizeof(siImageFile_s) == 16 && offsetof(siImageFile_s, index) == 8);

// file_name (8) | id (8) | type (8) | index (4) | padding (4)
struct siResource_s {
  const char* file_name;
  const char* id;
  const char* type;
  std::uint32_t index;
};
static_assert(sizeof(siResource_s) == 32 && offsetof(siResource_s, id) == 8 &&
              offsetof(siResource_s, type) == 16 && offsetof(siResource_s, index) == 24);

// data (8) | size (8) | index (4) | padding (4)
struct siImageData_s {
  const void* data;  // only the address is ever looked at
  std::uint64_t size;
  std::uint32_t index;
};
static_assert(sizeof(siImageData_s) == 24 && offsetof(siImageData_s, size) == 8 &&
              offsetof(siImageData_s, index) == 16);

// size (4) | type (4) | id (8) | union selected by type (32)
struct siImageEntry_s {
  std::uint32_t size;
  siImageType_e type;
  const char* id;
  union {
    siImageFile_s file;
    siResource_s resource;
    siImageData_s image;
  };
};
static_assert(sizeof(siImageEntry_s) == 48 && offsetof(siImageEntry_s, type) == 4 &&
              offsetof(siImageEntry_s, id) == 8 && offsetof(siImageEntry_s, file) == 16 &&
              offsetof(siImageEntry_s, resource) == 16 && offsetof(siImageEntry_s, image) == 16);

namespace zelvit {

// ---------------------------------------------------------------------------
// Geometric value types: plain doubles, no gaps, copied byte for byte.
struct point {
  double x;
  double y;
  double z;
};

struct vector {
  double x;
  double y;
  double z;
};

// Row after row: element (r, c) is at byte 8 * (4r + c).
struct matrix {
  double m00, m01, m02, m03;
  double m10, m11, m12, m13;
  double m20, m21, m22, m23;
  double m30, m31, m32, m33;
};

struct box {
  point min;
  point max;
};

struct frustum {
  double left;
  double right;
  double bottom;
  double top;
  double near_plane;
  double far_plane;
};

struct plane {
  vector n;  // the normal
  double d;  // the distance
};

static_assert(sizeof(point) == 24 && offsetof(point, y) == 8 && offsetof(point, z) == 16);
static_assert(sizeof(vector) == 24 && offsetof(vector, y) == 8 && offsetof(vector, z) == 16);
static_assert(sizeof(matrix) == 128 && offsetof(matrix, m01) == 8 && offsetof(matrix, m10) == 32 &&
              offsetof(matrix, m23) == 88 && offsetof(matrix, m33) == 120);
static_assert(sizeof(box) == 48 && offsetof(box, max) == 24);
static_assert(sizeof(frustum) == 48 && offsetof(frustum, right) == 8 &&
              offsetof(frustum, bottom) == 16 && offsetof(frustum, top) == 24 &&
              offsetof(frustum, near_plane) == 32 && offsetof(frustum, far_plane) == 40);
static_assert(sizeof(plane) == 32 && offsetof(plane, d) == 24);

// images (8) | count (8)
struct imagearray_t {
  const siImageEntry_s* images;
  std::size_t count;
};
static_assert(sizeof(imagearray_t) == 16 && offsetof(imagearray_t, count) == 8);

// ---------------------------------------------------------------------------
// Which payload a value record holds. Stored as a signed 32-bit number; a
// record may carry any number, and one outside this list holds nothing.
enum value_tag_t : std::int32_t {
  auto_type = -2,  // untyped: a writable view gives it its own tag
  pointer_type = 0,
  bool_type = 1,
  long_type = 2,
  float_type = 3,
  double_type = 4,
  point_type = 5,
  vector_type = 6,
  matrix_type = 7,
  string_type = 8,  // a writable buffer of `length` bytes
  action_node_type = 9,
  plane_type = 10,
  box_type = 11,
  frustum_type = 12,
  const_string_type = 13,  // NUL-terminated text; `length` counts the NUL
  image_array_type = 14,
};

// Thrown by a typed view that does not fit the record's tag.
class conversion_error : public std::logic_error {
 public:
  explicit conversion_error(const char* what) : std::logic_error(what) {}
};

// The shared payload of the two string tags.
struct string_payload {
  char* text;
  std::size_t length;
};
static_assert(sizeof(string_payload) == 16 && offsetof(string_payload, length) == 8);

union value_payload {
  void* as_pointer;
  std::uint32_t as_bool;  // 0 is false, anything else true
  long as_long;
  float as_float;
  double as_double;
  point as_point;
  vector as_vector;
  matrix as_matrix;
  string_payload as_string;
  const siActionNodeEx_s* as_node;  // the root of a command tree
  plane as_plane;
  box as_box;
  frustum as_frustum;
  imagearray_t as_images;
  unsigned char bytes[128];
};
static_assert(sizeof(value_payload) == 128);

// The tagged record of 136 bytes that every property travels in.
// tag (4) | reserved (4) | payload (128)
//
// A record owns nothing: text, node and image pointers refer to the storage
// of whoever built it. Records of tags other than the five constructors'
// come from the navigation library.
struct value {
  value_tag_t tag;
  std::int32_t reserved;
  value_payload payload;

  // The constructors clear the whole record before writing their fields, so
  // no stale bytes ever travel to the library.
  value(char* buffer, unsigned long size) noexcept : value(string_type) {  // over a buffer
    payload.as_string = {buffer, size};
  }
  explicit value(const std::string& text) noexcept : value(const_string_type) {
    // Read-only under this tag: the library never writes through it.
    payload.as_string = {const_cast<char*>(text.c_str()), text.size() + 1};
  }
  explicit value(long number) noexcept : value(long_type) { payload.as_long = number; }
  explicit value(double number) noexcept : value(double_type) { payload.as_double = number; }
  explicit value(const siActionNodeEx_s* root) noexcept : value(action_node_type) {
    payload.as_node = root;
  }

  // Writable views answer a read in place: an untyped record takes the view's
  // tag (the double view also takes float_type), any other tag throws. The
  // new tag stays even when the accessor that receives the reference fails.
  operator matrix&();
  operator plane&();
  operator box&();
  operator frustum&();
  operator point&();
  operator double&();
  operator unsigned int&();

  // Read-only views require the exact tag and never retag.
  operator const matrix&() const;
  operator const box&() const;
  operator const frustum&() const;
  operator const point&() const;
  operator const vector&() const;
  operator const char*() const;  // string_type or const_string_type: `text` itself

  // Lenient conversions for numbers and flags: never throw; a tag other than
  // bool, long, float or double gives zero.
  operator long() const noexcept;
  operator bool() const noexcept;
  operator double() const noexcept;

  // Throws conversion_error "Invalid conversion from value type <tag> to <target>".
  [[noreturn]] void throw_conversion_error(const std::string& target) const;

 private:
  explicit value(value_tag_t own_tag) noexcept : tag(own_tag), reserved(0) {
    std::memset(&payload, 0, sizeof payload);
  }

  template <typename T>
  T& conversion_operator(T value_payload::*member, value_tag_t own_tag, const char* target);
  template <typename T>
  const T& exact_view(T value_payload::*member, value_tag_t required, const char* target) const;
};
static_assert(sizeof(value) == 136 && offsetof(value, payload) == 8);

// The step the lenient conversions share, for T = long, bool or double.
// A float or double outside the range of long converts to the nearest end of
// that range, and NaN to 0.
template <typename T>
T cast_value(const value& v) noexcept;

// The characters of a string record's text up to its first zero byte, never
// reading past `length` bytes; empty for a null text. Inline, so that the
// stand-in library reads texts as the client does without linking it.
inline std::string_view bounded_text(const string_payload& s) noexcept {
  if (s.text == nullptr) return {};
  const void* zero = std::memchr(s.text, 0, s.length);
  const std::size_t size = zero == nullptr
                               ? s.length
                               : static_cast<std::size_t>(static_cast<const char*>(zero) - s.text);
  return {s.text, size};
}

// Throws std::invalid_argument "embedded null character" when `text` holds a
// zero byte. Call it before handing a text on as a NUL-terminated one, which
// would end there and lose the rest without a word.
void require_c_text(std::string_view text);

}  // namespace zelvit
