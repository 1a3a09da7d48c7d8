// Feeds arbitrary value records through every view, lenient conversion and
// printer, and through every callback of the accessor table against a C++
// model. Text, node and image pointers point into storage this target built
// from the input, as the library's records point into the library's storage;
// their lengths and counts stay within it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "model_fixture.hpp"
#include "navigation/printers.hpp"
#include "navigation/value.hpp"
#include "zelvit_standin/control.hpp"

namespace {

namespace standin = zelvit_standin;

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Target {
  NullBuffer sink;
  quarnet_test::TestModel model;
  std::vector<standin::Row> rows;

  Target() {
    std::cerr.rdbuf(&sink);  // the callbacks' diagnostic messages
    model.logging = false;
    model.PutProfileHint("fuzz");
    model.EnableNavigation(true);
    rows = standin::connections().at(0).rows;
  }
};

Target& target() {
  static Target t;
  return t;
}

// Every result a callback may give.
bool defined(long result) {
  switch (result) {
    case 0:
    case 0x80040005L:
    case 0x80040016L:
    case 0x8004004EL:
    case 0x80040060L:
      return true;
    default:
      return false;
  }
}

template <class View>
void try_view(zelvit::value v) {
  try {
    static_cast<void>(static_cast<View>(v));
  } catch (const zelvit::conversion_error&) {
  }
}

template <class View>
void try_const_view(const zelvit::value& v) {
  try {
    static_cast<void>(static_cast<View>(v));
  } catch (const zelvit::conversion_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Target& t = target();
  FuzzedDataProvider in(data, size);

  // Texts: one pool ending in a zero byte; node and image texts start in it.
  std::string pool = in.ConsumeRandomLengthString(256);
  pool.push_back('\0');
  const auto text = [&]() -> const char* {
    if (in.ConsumeBool()) return nullptr;
    return pool.data() + in.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1);
  };

  // A tree of nodes: every node after the first hangs from an earlier one.
  std::vector<siActionNodeEx_s> nodes(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i] = {in.ConsumeIntegral<std::uint32_t>(),
                static_cast<siActionNodeType_e>(in.ConsumeIntegral<std::int32_t>()),
                nullptr,
                nullptr,
                text(),
                text(),
                text()};
    if (i == 0) continue;
    siActionNodeEx_s& parent = nodes[in.ConsumeIntegralInRange<std::size_t>(0, i - 1)];
    if (parent.child == nullptr && in.ConsumeBool()) {
      parent.child = &nodes[i];
    } else if (parent.next == nullptr) {
      parent.next = &nodes[i];
    }
  }

  std::vector<siImageEntry_s> images(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (siImageEntry_s& image : images) {
    image.size = in.ConsumeIntegral<std::uint32_t>();
    image.type = static_cast<siImageType_e>(in.ConsumeIntegralInRange<std::int32_t>(-1, 4));
    image.id = text();
    image.resource = {text(), text(), text(), in.ConsumeIntegral<std::uint32_t>()};
    if (image.type == e_image_file) image.file = {text(), in.ConsumeIntegral<std::uint32_t>()};
    if (image.type == e_image) {
      image.image = {reinterpret_cast<const void*>(in.ConsumeIntegral<std::uintptr_t>()),
                     in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint32_t>()};
    }
  }

  // The record: any tag (mostly known ones), any payload bytes, its pointers
  // then aimed into the storage above.
  zelvit::value v(0L);
  v.tag = static_cast<zelvit::value_tag_t>(in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>()
                                                            : in.ConsumeIntegralInRange(-3, 15));
  const std::vector<std::uint8_t> payload = in.ConsumeBytes<std::uint8_t>(sizeof v.payload);
  std::copy(payload.begin(), payload.end(), v.payload.bytes);
  switch (v.tag) {
    case zelvit::string_type:
    case zelvit::const_string_type: {
      const std::size_t offset = in.ConsumeIntegralInRange<std::size_t>(0, pool.size());
      v.payload.as_string = {in.ConsumeBool() ? nullptr : pool.data() + offset,
                             in.ConsumeIntegralInRange<std::size_t>(0, pool.size() - offset)};
      break;
    }
    case zelvit::action_node_type:
      v.payload.as_node = nodes.empty() || in.ConsumeBool() ? nullptr : nodes.data();
      break;
    case zelvit::image_array_type:
      v.payload.as_images = {images.data(),
                             in.ConsumeIntegralInRange<std::size_t>(0, images.size())};
      break;
    default:
      break;
  }
  const zelvit::value& record = v;

  try_view<zelvit::matrix&>(v);
  try_view<zelvit::plane&>(v);
  try_view<zelvit::box&>(v);
  try_view<zelvit::frustum&>(v);
  try_view<zelvit::point&>(v);
  try_view<double&>(v);
  try_view<unsigned int&>(v);
  try_const_view<const zelvit::matrix&>(record);
  try_const_view<const zelvit::box&>(record);
  try_const_view<const zelvit::frustum&>(record);
  try_const_view<const zelvit::point&>(record);
  try_const_view<const zelvit::vector&>(record);
  try_const_view<const char*>(record);
  static_cast<void>(static_cast<long>(record));
  static_cast<void>(static_cast<bool>(record));
  static_cast<void>(static_cast<double>(record));

  {
    std::ostream os(&t.sink);
    using zelvit::operator<<;
    os << record;
  }

  const unsigned long long stranger = in.ConsumeIntegral<unsigned long long>();
  for (const standin::Row& row : t.rows) {
    const unsigned long long cookie = in.ConsumeBool() ? stranger : row.cookie;
    if (row.getter != nullptr) {
      zelvit::value out = record;
      if (!defined(row.getter(cookie, row.name.c_str(), &out))) __builtin_trap();
    }
    if (row.setter != nullptr && !defined(row.setter(cookie, row.name.c_str(), &record))) {
      __builtin_trap();
    }
  }
  return 0;
}
