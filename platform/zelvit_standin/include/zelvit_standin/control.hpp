// Control interface of the stand-in navigation library.
//
// The stand-in takes the place of the device maker's navigation library on
// platforms that lack it. It keeps what a real library would (open
// connections, their rows, what the client writes) and lets tests and demos
// play the library: call a row's callbacks, inject failures, count calls.
// Every function here is safe to call from any thread; none holds the
// stand-in's lock while it calls into the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "navigation/library.hpp"

namespace zelvit_standin {

struct Row {
  std::string name;
  zelvit::getter_t getter;
  zelvit::setter_t setter;
  unsigned long long cookie;
};

struct Connection {
  unsigned long long handle;
  std::string profile;
  connection_options_t options;
  std::vector<Row> rows;  // in the order the client registered them
};

// The open connections, oldest first.
std::vector<Connection> connections();
std::optional<Connection> connection(unsigned long long handle);

// Call the getter or setter of the row named `name`, with the row's cookie and
// name, as the library does. Throws std::out_of_range when the connection has
// no such row or the row lacks that direction.
long call_getter(unsigned long long handle, const std::string& name, zelvit::value& v);
long call_setter(unsigned long long handle, const std::string& name, const zelvit::value& v);
// The same, made from a new native thread (which the call joins).
long call_getter_on_thread(unsigned long long handle, const std::string& name, zelvit::value& v);
long call_setter_on_thread(unsigned long long handle, const std::string& name,
                           const zelvit::value& v);

// A command node as the client published it; `children` index into the tree.
struct CommandNode {
  std::int32_t type;
  std::optional<std::string> id;  // nullopt for a null text
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::vector<std::size_t> children;
};

// A deep copy of what the client wrote under a name.
struct Written {
  zelvit::value record{0L};         // the record as written (its pointers are stale)
  std::optional<std::string> text;  // string tags: the text, nullopt for a null text
  std::vector<CommandNode> tree;    // action_node_type: every node of the tree
  std::vector<std::size_t> roots;   // the root and its following siblings
};
std::optional<Written> written(unsigned long long handle, const std::string& name);

// Text the library answers a read of `name` with (a write by the client sets it too).
void set_text(unsigned long long handle, const std::string& name, const std::string& text);

// The next ZvCreate returns `result` without connecting.
void fail_next_create(long result);

// Hooks that run in place of the stand-in's own read or write until reset():
// a result replaces the answer, nullopt lets the stand-in answer, and an
// exception of any type leaves ZvReadValue or ZvWriteValue.
using ReadHook =
    std::function<std::optional<long>(unsigned long long, const char*, zelvit::value*)>;
using WriteHook =
    std::function<std::optional<long>(unsigned long long, const char*, const zelvit::value*)>;
void on_read(ReadHook hook);
void on_write(WriteHook hook);

// Runs inside ZvCreate once the connection is open, before ZvCreate returns.
void during_create(std::function<void(unsigned long long handle)> hook);
// Runs inside ZvClose while the connection is still open.
void during_close(std::function<void(unsigned long long handle)> hook);

std::size_t create_calls();
std::size_t close_calls();

// Forgets every connection, written value, hook and count.
void reset();

}  // namespace zelvit_standin
