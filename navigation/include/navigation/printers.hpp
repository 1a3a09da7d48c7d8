// Diagnostic printers: a value record, and every record it can carry, as text.
//
// They serve the diagnostic messages on standard error and nothing else. They
// keep no state and take no lock; they set the stream's precision (7 for
// geometry and floats, 17 for doubles) and leave it set, so callers write each
// whole message under the diagnostic mutex.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "navigation/value.hpp"

namespace zelvit {

namespace detail {

template <class C, class T>
void put_text(std::basic_ostream<C, T>& os, std::string_view text) {
  if constexpr (std::is_same_v<C, char>) {
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
  } else {
    for (const char c : text) os.put(os.widen(c));
  }
}

template <class C, class T>
std::basic_ostream<C, T>& put_nullable(std::basic_ostream<C, T>& os, const char* text) {
  return os << (text != nullptr ? text : "nullptr");
}

}  // namespace detail

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const point& p) {
  os.precision(7);
  return os << "[" << p.x << ", " << p.y << ", " << p.z << "]";
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const vector& v) {
  os.precision(7);
  return os << "[" << v.x << ", " << v.y << ", " << v.z << "]";
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const matrix& m) {
  os << std::endl;
  os.precision(7);
  const double* e = &m.m00;
  for (int row = 0; row < 4; ++row, e += 4) {
    os << "\t[" << e[0] << ", " << e[1] << ", " << e[2] << ", " << e[3] << "]";
    if (row < 3) os << std::endl;
  }
  return os;
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const plane& p) {
  os.precision(7);
  return os << "[" << p.n.x << ", " << p.n.y << ", " << p.n.z << ", " << p.d << "]";
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const box& b) {
  return os << b.min << ", " << b.max;
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const frustum& f) {
  os.precision(7);
  return os << "[" << f.left << ", " << f.right << ", " << f.bottom << ", " << f.top << ", "
            << f.near_plane << ", " << f.far_plane << "]";
}

// Writes the node and everything it links to in pre-order: a node, its
// children one level deeper, then its following siblings at its own level;
// each node on a new line indented by 4 blanks per level. The walk keeps its
// own list of pending nodes, so neither depth nor breadth grows the call stack.
template <class C, class T>
void StreamActionNodeHeader(std::basic_ostream<C, T>& os, const siActionNodeEx_s& node,
                            unsigned long level) {
  std::vector<std::pair<const siActionNodeEx_s*, unsigned long>> pending{{&node, level}};
  std::basic_string<C, T> blanks;
  while (!pending.empty()) {
    const auto [n, depth] = pending.back();
    pending.pop_back();
    if (blanks.size() < 4 * depth) blanks.resize(4 * depth, os.widen(' '));
    os << "\n";
    os.write(blanks.data(), static_cast<std::streamsize>(4 * depth));
    os << "{size: " << n->size << ", type: " << static_cast<std::int32_t>(n->type) << ", id: ";
    detail::put_nullable(os, n->id) << ", label: ";
    detail::put_nullable(os, n->label) << ", description: ";
    detail::put_nullable(os, n->description) << "}";
    if (n->next != nullptr) pending.emplace_back(n->next, depth);
    if (n->child != nullptr) pending.emplace_back(n->child, depth + 1);
  }
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const siActionNodeEx_s& node) {
  StreamActionNodeHeader(os, node, 1);
  return os;
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const siImageFile_s& file) {
  os << "{file_name: ";
  detail::put_nullable(os, file.file_name) << ", index: " << file.index << "}";
  return os;
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const siResource_s& resource) {
  os << "{file_name: ";
  detail::put_nullable(os, resource.file_name) << ", id: ";
  detail::put_nullable(os, resource.id) << ", type: ";
  detail::put_nullable(os, resource.type) << ", index: " << resource.index << "}";
  return os;
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const siImageData_s& image) {
  os << "{data: 0x" << std::hex << reinterpret_cast<std::uintptr_t>(image.data) << std::dec
     << ", size: " << image.size << ", index: " << image.index << "}";
  return os;
}

template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const imagearray_t& array) {
  os << "count: " << array.count;
  for (std::size_t i = 0; i < array.count; ++i) {
    const siImageEntry_s& entry = array.images[i];
    os << "\n    {size: " << entry.size << ", id: ";
    detail::put_nullable(os, entry.id);
    switch (entry.type) {
      case e_image_file:
        os << ", type: e_image_file, " << entry.file;
        break;
      case e_resource_file:
        os << ", type: e_resource_file, " << entry.resource;
        break;
      case e_image:
        os << ", type: e_image, " << entry.image;
        break;
      default:
        os << ", type: e_none";
        break;
    }
    os << "}";
  }
  return os;
}

// A value by its tag; an untyped record or an unknown tag prints "null". A
// std::runtime_error while the value is written is reported in its place.
template <class C, class T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const value& v) {
  const value_payload& p = v.payload;
  try {
    switch (static_cast<std::uint32_t>(v.tag)) {
      case pointer_type:
        os << p.as_pointer;
        break;
      case bool_type:
        os << (p.as_bool != 0 ? "true" : "false");
        break;
      case long_type:
        os << p.as_long;
        break;
      case float_type:
        os.precision(7);
        os << p.as_float;
        break;
      case double_type:
        os.precision(17);
        os << p.as_double;
        break;
      case point_type:
        os << p.as_point;
        break;
      case vector_type:
        os << p.as_vector;
        break;
      case matrix_type:
        os << p.as_matrix;
        break;
      case string_type:
      case const_string_type:
        // Bounded by `length`: a buffer without a zero byte is never overread.
        if (p.as_string.text == nullptr) {
          os << "empty";
        } else {
          detail::put_text(os, bounded_text(p.as_string));
        }
        break;
      case action_node_type:
        if (p.as_node == nullptr) {
          os << "nullptr";
        } else {
          os << *p.as_node;
        }
        break;
      case plane_type:
        os << p.as_plane;
        break;
      case box_type:
        os << p.as_box;
        break;
      case frustum_type:
        os << p.as_frustum;
        break;
      case image_array_type:
        os << p.as_images;
        break;
      default:
        os << "null";
        break;
    }
  } catch (const std::runtime_error& e) {
    os << "std::runtime_error " << e.what();
  }
  return os;
}

}  // namespace zelvit
