// A diagnostic message when the stream that composes it cannot allocate: this
// program's operator new fails on a thread once it is told to, which an
// accessor does as it throws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ios>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "model_fixture.hpp"
#include "navigation/connection.hpp"
#include "records.hpp"
#include "text_helpers.hpp"

namespace {
thread_local bool t_allocations_fail = false;
}  // namespace

void* operator new(std::size_t size) {
  if (t_allocations_fail) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace standin = zelvit_standin;
using quarnet_test::TestModel;
using Vexo::Hovrix::Navigation3D::CZelvitInterface;

// Keeps what is written in room reserved beforehand, so that it never
// allocates, and how much of it came after the last sync (flush).
class SyncedText : public std::streambuf {
 public:
  SyncedText() { m_text.reserve(4096); }
  const std::string& Text() const { return m_text; }
  std::size_t Unsynced() const { return m_unsynced; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto count = static_cast<std::size_t>(n);
    if (m_text.size() + count > m_text.capacity()) return 0;
    m_text.append(s, count);
    m_unsynced += count;
    return n;
  }
  int sync() override {
    m_unsynced = 0;
    return 0;
  }

 private:
  std::string m_text;
  std::size_t m_unsynced = 0;
};

class message_alloc_test : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    model = std::make_unique<TestModel>();
    model->PutProfileHint("alloc");
    model->EnableNavigation(true);
    cookie = standin::connections().at(0).rows.at(0).cookie;
  }
  void TearDown() override {
    model.reset();
    standin::reset();
  }

  std::unique_ptr<TestModel> model;
  unsigned long long cookie = 0;
};

// Composed first or, when that cannot allocate, written piece by piece, a
// setter's message is whole and in its own layout (the value in the call),
// padded by the width left on the stream as one opening text; it leaves the
// width at 0 and is flushed even when the stream is not unit-buffered.
TEST_F(message_alloc_test, a_message_is_whole_flushed_and_leaves_no_width_however_it_is_written) {
  const std::string opening = "Uncaught exception thrown in SetValue(0x";
  const std::string expected = std::string(60 - opening.size(), '*') + opening +
                               quarnet_test::hex(cookie) + ", view.fov,1.25)\nboom\n";
  const struct {
    const char* name;
    bool composable;  // the composing stream can allocate
    bool unit_buffered;
  } cases[] = {
      {"composed, unit-buffered", true, true},
      {"composed, not unit-buffered", true, false},
      {"piece by piece, unit-buffered", false, true},
      {"piece by piece, not unit-buffered", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->result = [fail = !c.composable]() -> long {
      std::runtime_error error("boom");  // its text allocated while that still works
      t_allocations_fail = fail;
      throw error;
    };
    SyncedText buffer;
    std::ios saved(nullptr);
    saved.copyfmt(std::cerr);
    std::streambuf* const real = std::cerr.rdbuf(&buffer);
    if (!c.unit_buffered) std::cerr << std::nounitbuf;
    std::cerr.fill('*');
    std::cerr.width(60);
    const zelvit::value fov(1.25);
    const long result = CZelvitInterface::SetViewFOV(cookie, "view.fov", &fov);
    t_allocations_fail = false;
    const std::streamsize width = std::cerr.width();
    const bool good = std::cerr.good();
    std::cerr.rdbuf(real);
    std::cerr.copyfmt(saved);

    EXPECT_EQ(result, quarnet_test::kException);
    EXPECT_EQ(buffer.Text(), expected);
    EXPECT_EQ(width, 0);
    EXPECT_TRUE(good);
    EXPECT_EQ(buffer.Unsynced(), 0u) << "written after the last flush";
  }
}

}  // namespace
