// Stand-in for the device maker's navigation library, for platforms that lack
// it. It keeps the contracts the client relies on and nothing more: handles
// are never 0, rows and creation options are copied at create, what the
// client writes is deep-copied, and text reads follow the buffer protocol
// (55 in the low 16 bits and the needed size in `length` when a buffer is too
// small).
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "zelvit_standin/control.hpp"

namespace zelvit_standin {
namespace {

// Results the stand-in itself gives: facility 4, failure bit, an error number.
constexpr long standin_error(long error) { return (error & 0xFFFF) | 0x40000L | 0x80000000L; }
constexpr long kNotOpen = standin_error(1);
constexpr long kBadArgument = standin_error(22);
// As bits this is 0x80040037: 0x80000000 | 0x40000 | 55, so a caller finds 55 by masking with
// 0xFFFF.
constexpr long kBufferTooSmall = standin_error(55);
constexpr long kNoSuchProperty = standin_error(513);

// One mutex guards every field. Hooks are copied out under it and called after it is released, so
// a hook may call back into functions here that lock it.
struct State {
  std::mutex mutex;
  // Only ever counts up, and reset() leaves it alone, so a handle from before a reset does not
  // come to mean a newer connection.
  unsigned long long next_handle = 0x5A00;
  std::vector<Connection> open;  // oldest first
  // Keyed by handle and property name. ZvClose leaves entries in place, so written() still finds
  // them after the connection has gone.
  std::map<std::pair<unsigned long long, std::string>, Written> stored;
  std::optional<long> fail_next_create;
  ReadHook read_hook;
  WriteHook write_hook;
  std::function<void(unsigned long long)> create_hook;
  std::function<void(unsigned long long)> close_hook;
  std::size_t creates = 0;
  std::size_t closes = 0;
};

State& state() {
  static State s;
  return s;
}

// Null becomes nullopt, which keeps a missing text distinct from an empty one.
std::optional<std::string> copy_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Copies a string record's text up to its zero byte, within `length` bytes.
std::optional<std::string> copy_text(const zelvit::string_payload& s) {
  if (s.text == nullptr) return std::nullopt;
  return std::string(zelvit::bounded_text(s));
}

// Copies the tree breadth-first with a work list: no depth or breadth limit.
void copy_tree(const siActionNodeEx_s* root, Written& out) {
  struct Pending {
    const siActionNodeEx_s* node;
    std::optional<std::size_t> parent;  // nullopt: a root
  };
  // Each turn of the loop below appends exactly one node to out.tree, so a node's index in `work`
  // is also its index there. This needs out.tree to be empty at the start. Roots A and B, with C
  // under A, give the order A, B, C: roots {0, 1} and A's children {2}.
  std::vector<Pending> work;
  for (const siActionNodeEx_s* n = root; n != nullptr; n = n->next) work.push_back({n, {}});
  for (std::size_t i = 0; i < work.size(); ++i) {
    // A copy, since push_back on `work` below can move its elements and leave a reference
    // dangling.
    const Pending p = work[i];
    out.tree.push_back({p.node->type,
                        copy_text(p.node->id),
                        copy_text(p.node->label),
                        copy_text(p.node->description),
                        {}});
    if (p.parent) {
      // The parent was queued before its children, so its entry in out.tree already exists.
      out.tree[*p.parent].children.push_back(i);
    } else {
      out.roots.push_back(i);
    }
    for (const siActionNodeEx_s* c = p.node->child; c != nullptr; c = c->next) {
      work.push_back({c, i});
    }
  }
}

// The caller must hold the mutex, and may use the pointer only while it does: it points into
// `open`, which other calls change.
const Connection* find_open(const State& s, unsigned long long handle) {
  for (const Connection& c : s.open) {
    if (c.handle == handle) return &c;
  }
  return nullptr;
}

// Returns the row by value, so that its callback can run after the mutex is released. With
// duplicate names the first row wins.
Row find_row(unsigned long long handle, const std::string& name) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const Connection* c = find_open(s, handle);
  if (c == nullptr) throw std::out_of_range("no open connection with that handle");
  for (const Row& r : c->rows) {
    if (r.name == name) return r;
  }
  throw std::out_of_range("the connection has no row named " + name);
}

// The call's exception, if any, comes back to the caller; a forced unwind
// (the thread ended or cancelled) is let through to the thread's end.
template <class Call>
long on_new_thread(Call call) {
  // The async policy matters: a deferred call would run inside get(), on the caller's own thread.
  return std::async(std::launch::async, std::move(call)).get();
}

long answer_read(unsigned long long handle, const char* name, zelvit::value* v) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (find_open(s, handle) == nullptr) return kNotOpen;
  const auto found = s.stored.find({handle, name});
  if (found == s.stored.end()) return kNoSuchProperty;
  const Written& w = found->second;
  // A stored tree cannot be read back through this path; it is answered like a property that was
  // never written.
  if (!w.tree.empty()) return kNoSuchProperty;
  if (!w.text) {
    *v = w.record;
    return 0;
  }
  const std::string& text = *w.text;
  // The tag is input as well as output: string_type asks for a copy into the caller's buffer, and
  // any other tag gets a pointer to the stored text.
  if (v->tag != zelvit::string_type) {
    // Our own copy, valid until the property is written again or reset().
    v->tag = zelvit::const_string_type;
    // The length counts the closing zero byte here, so "abc" gives 4; the buffer path below
    // reports 3 and writes no zero byte.
    v->payload.as_string = {const_cast<char*>(text.c_str()), text.size() + 1};
    return 0;
  }
  // On entry `length` is the buffer's capacity. For "hello" and a capacity of 3, it becomes 5 and
  // the call fails; a retry with 5 bytes fits exactly.
  if (v->payload.as_string.length < text.size()) {
    v->payload.as_string.length = text.size();
    return kBufferTooSmall;
  }
  // memcpy must not be given a null pointer even for zero bytes, and a caller with no room may
  // pass one.
  if (!text.empty()) std::memcpy(v->payload.as_string.text, text.data(), text.size());
  v->payload.as_string.length = text.size();
  return 0;
}

// The deep copy is made before the mutex is taken; only the handle check and the insert need it.
long store_write(unsigned long long handle, const char* name, const zelvit::value* v) {
  Written w;
  w.record = *v;
  switch (v->tag) {
    case zelvit::string_type:
    case zelvit::const_string_type:
      w.text = copy_text(v->payload.as_string);
      break;
    case zelvit::action_node_type:
      copy_tree(v->payload.as_node, w);
      break;
    default:
      break;
  }
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (find_open(s, handle) == nullptr) return kNotOpen;
  // Replaces the whole earlier entry, so text or a tree from a previous write does not linger
  // beside the new value.
  s.stored.insert_or_assign({handle, name}, std::move(w));
  return 0;
}

}  // namespace

std::vector<Connection> connections() {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.open;
}

std::optional<Connection> connection(unsigned long long handle) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const Connection* c = find_open(s, handle);
  if (c == nullptr) return std::nullopt;
  return *c;
}

// The getter runs without the mutex, so it may itself call the Zv functions. The copied row keeps
// the name passed to it alive even if the connection closes meanwhile.
long call_getter(unsigned long long handle, const std::string& name, zelvit::value& v) {
  const Row row = find_row(handle, name);
  if (row.getter == nullptr) throw std::out_of_range("the row " + name + " has no getter");
  return row.getter(row.cookie, row.name.c_str(), &v);
}

long call_setter(unsigned long long handle, const std::string& name, const zelvit::value& v) {
  const Row row = find_row(handle, name);
  if (row.setter == nullptr) throw std::out_of_range("the row " + name + " has no setter");
  return row.setter(row.cookie, row.name.c_str(), &v);
}

long call_getter_on_thread(unsigned long long handle, const std::string& name, zelvit::value& v) {
  // Capturing by reference is sound because on_new_thread waits for the call to finish.
  return on_new_thread([&] { return call_getter(handle, name, v); });
}

long call_setter_on_thread(unsigned long long handle, const std::string& name,
                           const zelvit::value& v) {
  return on_new_thread([&] { return call_setter(handle, name, v); });
}

std::optional<Written> written(unsigned long long handle, const std::string& name) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.stored.find({handle, name});
  if (found == s.stored.end()) return std::nullopt;
  return found->second;
}

// Bypasses the write hook and does not check the handle, but ZvReadValue gives the text out only
// while that connection is open.
void set_text(unsigned long long handle, const std::string& name, const std::string& text) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  Written w;
  w.record.tag = zelvit::const_string_type;
  w.text = text;
  s.stored.insert_or_assign({handle, name}, std::move(w));
}

void fail_next_create(long result) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.fail_next_create = result;
}

// Replaces any earlier hook, and an empty function removes it. A read already under way keeps the
// copy it took.
void on_read(ReadHook hook) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.read_hook = std::move(hook);
}

void on_write(WriteHook hook) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.write_hook = std::move(hook);
}

void during_create(std::function<void(unsigned long long)> hook) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.create_hook = std::move(hook);
}

void during_close(std::function<void(unsigned long long)> hook) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.close_hook = std::move(hook);
}

std::size_t create_calls() {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.creates;
}

std::size_t close_calls() {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.closes;
}

void reset() {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.open.clear();
  s.stored.clear();
  s.fail_next_create.reset();
  s.read_hook = nullptr;
  s.write_hook = nullptr;
  s.create_hook = nullptr;
  s.close_hook = nullptr;
  s.creates = 0;
  s.closes = 0;
}

}  // namespace zelvit_standin

using zelvit_standin::state;

extern "C" {

long ZvCreate(unsigned long long* handle, const char* profile, const zelvit::tagAccessor* rows,
              unsigned long long count, const connection_options_t* options) {
  std::function<void(unsigned long long)> create_hook;
  unsigned long long opened = 0;
  {
    auto& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    ++s.creates;
    // Tested before the arguments, so a planned failure wins over a bad argument, and it is used
    // up by this one call.
    if (s.fail_next_create) {
      const long result = *s.fail_next_create;
      s.fail_next_create.reset();
      return result;
    }
    if (handle == nullptr || profile == nullptr || *profile == '\0' || options == nullptr ||
        (rows == nullptr && count != 0)) {
      return zelvit_standin::kBadArgument;
    }
    zelvit_standin::Connection c{s.next_handle++, profile, *options, {}};
    c.rows.reserve(count);
    for (unsigned long long i = 0; i < count; ++i) {
      const zelvit::tagAccessor& r = rows[i];
      // A null name is stored as an empty one, since a std::string cannot be built from null.
      c.rows.push_back({r.name != nullptr ? r.name : "", r.getter, r.setter, r.cookie});
    }
    opened = c.handle;
    s.open.push_back(std::move(c));
    create_hook = s.create_hook;
  }
  // Stored before the callbacks may run; a client may read it from any thread.
  std::atomic_ref(*handle).store(opened, std::memory_order_release);
  // By now the connection is listed and the mutex is free, so the hook can already call the new
  // connection's getters and setters.
  if (create_hook) create_hook(opened);
  return 0;
}

long ZvClose(unsigned long long handle) {
  auto& s = state();
  std::function<void(unsigned long long)> close_hook;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    ++s.closes;
    close_hook = s.close_hook;
  }
  // Runs before the erase, so the hook still finds the connection open. It also runs for a handle
  // that is not open.
  if (close_hook) close_hook(handle);
  // The search starts only after locking again, since the hook or another thread may have changed
  // `open` meanwhile.
  const std::lock_guard<std::mutex> lock(s.mutex);
  for (auto c = s.open.begin(); c != s.open.end(); ++c) {
    if (c->handle == handle) {
      s.open.erase(c);
      return 0;
    }
  }
  return zelvit_standin::kNotOpen;
}

long ZvReadValue(unsigned long long handle, const char* name, zelvit::value* v) {
  zelvit_standin::ReadHook hook;
  {
    auto& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    hook = s.read_hook;
  }
  if (name == nullptr || v == nullptr) return zelvit_standin::kBadArgument;
  if (hook) {
    // Any result from the hook, 0 included, ends the read here; nullopt passes it on to the stored
    // values.
    if (const std::optional<long> result = hook(handle, name, v)) return *result;
  }
  return zelvit_standin::answer_read(handle, name, v);
}

long ZvWriteValue(unsigned long long handle, const char* name, const zelvit::value* v) {
  zelvit_standin::WriteHook hook;
  {
    auto& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    hook = s.write_hook;
  }
  if (name == nullptr || v == nullptr) return zelvit_standin::kBadArgument;
  if (hook) {
    // When the hook answers, nothing is stored, so written() does not show this write.
    if (const std::optional<long> result = hook(handle, name, v)) return *result;
  }
  return zelvit_standin::store_write(handle, name, v);
}

}  // extern "C"
