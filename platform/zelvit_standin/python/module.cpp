// _zelvit_standin: lets Python tests and demos play the navigation library
// through the stand-in's control interface. A test facility, not part of
// _quarnet; values cross as _quarnet's classes, so _quarnet is imported first.
//
// Native threads call rows as the library's own do: readers and writers
// that run until stopped (start_readers, start_writers); a test waits for
// their calls (wait_reads, wait_writes), not for a time.
//
// Calls that wait for native threads let go of the interpreter lock while
// they wait, since the callbacks on those threads need it; like _quarnet, it
// takes care to come back only while the interpreter does not end, and only
// the main interpreter may import it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interpreter_lock.hpp"
#include "main_interpreter.hpp"
#include "zelvit_standin/control.hpp"

namespace py = pybind11;
namespace standin = zelvit_standin;

namespace {

zelvit::value record(zelvit::value_tag_t tag) {
  zelvit::value v(0L);
  v.tag = tag;
  std::memset(&v.payload, 0, sizeof v.payload);
  return v;
}

// A record as a Python value, by its tag.
py::object to_python(const zelvit::value& v) {
  const zelvit::value_payload& p = v.payload;
  switch (v.tag) {
    case zelvit::bool_type:
      return py::bool_(p.as_bool != 0);
    case zelvit::long_type:
      return py::int_(p.as_long);
    case zelvit::float_type:
      return py::float_(p.as_float);
    case zelvit::double_type:
      return py::float_(p.as_double);
    case zelvit::point_type:
      return py::cast(p.as_point);
    case zelvit::vector_type:
      return py::cast(p.as_vector);
    case zelvit::matrix_type:
      return py::cast(p.as_matrix);
    case zelvit::plane_type:
      return py::cast(p.as_plane);
    case zelvit::box_type:
      return py::cast(p.as_box);
    case zelvit::frustum_type:
      return py::cast(p.as_frustum);
    case zelvit::string_type:
    case zelvit::const_string_type:
      if (p.as_string.text == nullptr) return py::none();
      return py::str(std::string(zelvit::bounded_text(p.as_string)));
    default:
      return py::none();
  }
}

// The tag a Python value travels under when the caller names none.
zelvit::value_tag_t tag_of(const py::handle& value) {
  const py::module_ q = py::module_::import("_quarnet");
  const std::pair<const char*, zelvit::value_tag_t> classes[] = {
      {"ZelvitMatrix", zelvit::matrix_type},   {"ZelvitPoint", zelvit::point_type},
      {"ZelvitVector", zelvit::vector_type},   {"ZelvitBox", zelvit::box_type},
      {"ZelvitFrustum", zelvit::frustum_type}, {"ZelvitPlane", zelvit::plane_type}};
  for (const auto& [name, tag] : classes) {
    if (py::isinstance(value, q.attr(name))) return tag;
  }
  if (value.is_none()) return zelvit::auto_type;
  if (py::isinstance<py::bool_>(value)) return zelvit::bool_type;
  if (py::isinstance<py::int_>(value)) return zelvit::long_type;
  if (py::isinstance<py::float_>(value)) return zelvit::double_type;
  if (py::isinstance<py::str>(value)) return zelvit::const_string_type;
  throw py::type_error("no value record carries this Python value");
}

// `value` as the C++ type that a record of `tag` carries, or a TypeError that
// names the tag and the type it needs (pybind11's own cast error names
// neither).
template <class T>
T carried(const py::handle& value, zelvit::value_tag_t tag, const char* tag_name,
          const char* needs) {
  try {
    return value.cast<T>();
  } catch (const py::cast_error&) {
    throw py::type_error("tag " + std::to_string(tag) + " (" + tag_name + ") needs " + needs +
                         ", not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
}

// A record of `tag` holding `value`; `text` keeps a string's characters alive.
zelvit::value from_python(const py::handle& value, zelvit::value_tag_t tag, std::string& text) {
  zelvit::value v = record(tag);
  zelvit::value_payload& p = v.payload;
  switch (tag) {
    case zelvit::bool_type:
      p.as_bool = carried<bool>(value, tag, "bool_type", "a bool") ? 1u : 0u;
      break;
    case zelvit::long_type:
      p.as_long = carried<long>(value, tag, "long_type", "an int of 64 bits");
      break;
    case zelvit::float_type:
      p.as_float = carried<float>(value, tag, "float_type", "a float");
      break;
    case zelvit::double_type:
      p.as_double = carried<double>(value, tag, "double_type", "a float");
      break;
    case zelvit::point_type:
      p.as_point = carried<zelvit::point>(value, tag, "point_type", "a ZelvitPoint");
      break;
    case zelvit::vector_type:
      p.as_vector = carried<zelvit::vector>(value, tag, "vector_type", "a ZelvitVector");
      break;
    case zelvit::matrix_type:
      p.as_matrix = carried<zelvit::matrix>(value, tag, "matrix_type", "a ZelvitMatrix");
      break;
    case zelvit::plane_type:
      p.as_plane = carried<zelvit::plane>(value, tag, "plane_type", "a ZelvitPlane");
      break;
    case zelvit::box_type:
      p.as_box = carried<zelvit::box>(value, tag, "box_type", "a ZelvitBox");
      break;
    case zelvit::frustum_type:
      p.as_frustum = carried<zelvit::frustum>(value, tag, "frustum_type", "a ZelvitFrustum");
      break;
    case zelvit::string_type:  // a buffer holding the text, without a zero byte
      text = carried<std::string>(value, tag, "string_type", "a str");
      p.as_string = {text.data(), text.size()};
      break;
    case zelvit::const_string_type:
      text = carried<std::string>(value, tag, "const_string_type", "a str");
      p.as_string = {text.data(), text.size() + 1};
      break;
    default:
      break;  // untyped, or a tag that carries nothing
  }
  return v;
}

// The command tree as nested tuples (type, id, label, description, children),
// built from the leaves up so that no depth is a problem.
py::object tree_to_python(const standin::Written& w) {
  if (w.roots.empty()) return py::none();
  std::vector<py::object> built(w.tree.size());
  const auto text = [](const std::optional<std::string>& t) -> py::object {
    return t ? py::object(py::str(*t)) : py::object(py::none());
  };
  for (std::size_t i = w.tree.size(); i-- > 0;) {
    const standin::CommandNode& n = w.tree[i];
    py::list children;
    for (const std::size_t c : n.children) children.append(std::move(built[c]));
    built[i] =
        py::make_tuple(n.type, text(n.id), text(n.label), text(n.description), py::tuple(children));
  }
  return built[w.roots.front()];
}

standin::Connection open_connection(unsigned long long handle) {
  std::optional<standin::Connection> c = standin::connection(handle);
  if (!c) throw std::out_of_range("no open connection with that handle");
  return *c;
}

standin::Row row_of(unsigned long long handle, const std::string& name) {
  for (const standin::Row& r : open_connection(handle).rows) {
    if (r.name == name) return r;
  }
  throw std::out_of_range("the connection has no row named " + name);
}

// Native threads that end by themselves, counted rather than joined: what
// waits for them does so without the interpreter lock, and nothing does at
// exit, where one may be blocked in a hook for good. Each keeps what it uses.
class ThreadGroup {
 public:
  template <class Body>
  void Start(Body body) {
    const std::shared_ptr<Count> count = m_count;
    count->Add(1);
    try {
      std::thread([count, body = std::move(body)]() mutable {
        const Ended ended{*count};
        body();
      }).detach();
    } catch (...) {
      count->Add(-1);
      throw;
    }
  }

  // Until every thread started has ended. Call with the interpreter lock held.
  void Wait() {
    Count& count = *m_count;
    quarnet::UnlockedWaits::Run([&count] { count.WaitForNone(); });
  }

  // In a forked child the threads are gone, and what they held stays held.
  void ForgetAfterFork() { m_count = std::make_shared<Count>(); }

 private:
  class Count {
   public:
    void Add(int n) {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_running += n;
      if (m_running == 0) m_none.notify_all();
    }
    void WaitForNone() {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_none.wait(lock, [this] { return m_running == 0; });
    }

   private:
    std::mutex m_mutex;
    std::condition_variable m_none;
    long m_running = 0;
  };
  // Counts its thread out also when the thread is ended inside a hook.
  struct Ended {
    Count& count;
    ~Ended() { count.Add(-1); }
  };

  std::shared_ptr<Count> m_count = std::make_shared<Count>();
};

// Reads of one row arranged to run inside the library's next create (or
// close) calls, on the calling thread or on a new one; Collect() waits for
// the threads and hands the results over.
class ArrangedReads {
 public:
  std::function<void(unsigned long long)> Hook(const std::string& name, bool on_thread) {
    return [this, name, on_thread](unsigned long long handle) {
      const standin::Row row = row_of(handle, name);
      const auto read = std::make_shared<Read>();
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_reads.push_back(read);
      }
      const auto call = [row, read] {
        read->result = row.getter(row.cookie, row.name.c_str(), &read->v);
      };
      if (on_thread) {
        m_threads.Start(call);
      } else {
        call();
      }
    };
  }

  py::list Collect() {
    m_threads.Wait();
    py::list reads;
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_reads) reads.append(py::make_tuple(r->result, to_python(r->v)));
    m_reads.clear();
    return reads;
  }

  void Reset() {
    m_threads.Wait();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reads.clear();
  }

  void ForgetAfterFork() { m_threads.ForgetAfterFork(); }

 private:
  struct Read {
    long result = 0;
    zelvit::value v = record(zelvit::auto_type);
  };

  std::mutex m_mutex;
  std::vector<std::shared_ptr<Read>> m_reads;
  ThreadGroup m_threads;
};
ArrangedReads g_create_reads;
ArrangedReads g_close_reads;

// Native threads that keep calling rows until stopped: the readers, or the
// writers. They count their calls as they go, and the threads that have made
// one, so that a test can wait for calls instead of for a time; and their
// results as they end.
struct Callers {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  long started = 0;  // guarded by the interpreter lock
  std::atomic<long> under_way{0};
  std::mutex mutex;
  std::map<long, long> results;
  ThreadGroup threads;
};
std::shared_ptr<Callers> g_readers;
std::shared_ptr<Callers> g_writers;

// Starts `count` threads in `group` (made when there is none) that each call
// `call` until the group is stopped. Call with the interpreter lock held,
// which guards the groups.
template <class Call>
void start_callers(std::shared_ptr<Callers>& group, int count, const Call& call) {
  if (!group) group = std::make_shared<Callers>();
  for (int i = 0; i < count; ++i) {
    group->threads.Start([call, callers = group] {
      std::map<long, long> results;
      for (bool first = true; !callers->stop.load(); first = false) {
        ++results[call()];
        callers->calls.fetch_add(1);
        if (first) callers->under_way.fetch_add(1);
      }
      const std::lock_guard<std::mutex> lock(callers->mutex);
      for (const auto& [result, n] : results) callers->results[result] += n;
    });
    ++group->started;
  }
}

// Ends the group's threads; what their calls gave, result -> number of calls.
std::map<long, long> stop_callers(std::shared_ptr<Callers>& taken) {
  const std::shared_ptr<Callers> callers = std::move(taken);
  if (!callers) return {};
  callers->stop = true;
  callers->threads.Wait();
  const std::lock_guard<std::mutex> lock(callers->mutex);
  return std::move(callers->results);
}

// Until every thread of the group has made a call, and they all have made
// `more` calls after this one began (true); or for `timeout` seconds, or
// until the group is stopped (false). A call in flight when it begins counts:
// with n threads, n + 1 calls mean at least one began after. Once each has
// made a call, the threads are past their start, which allocates the most: a
// fork then (a sanitizer's allocator does not hold its locks across one)
// rarely finds a lock held. Call with the interpreter lock held.
bool wait_for_calls(const std::shared_ptr<Callers>& group, long more, double timeout) {
  if (!group) return false;
  const std::shared_ptr<Callers> callers = group;  // stop_* may take it meanwhile
  const long threads = callers->started;
  const long target = callers->calls.load() + more;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout));
  bool made = false;
  quarnet::UnlockedWaits::Run([&] {
    while (!(made = callers->under_way.load() >= threads && callers->calls.load() >= target) &&
           !callers->stop.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  return made;
}

void pybind11_init__zelvit_standin(py::module_& m);

}  // namespace

PYBIND11_PLUGIN_IMPL(_zelvit_standin) {
  PYBIND11_CHECK_PYTHON_VERSION
  return quarnet::CreateInMainInterpreter<pybind11_init__zelvit_standin>("_zelvit_standin");
}

namespace {

void pybind11_init__zelvit_standin(py::module_& m) {
  // Imported before anything is registered: an import runs Python code,
  // which may pass the interpreter lock to a thread that forks, and a child
  // must not inherit a module half registered.
  py::module_::import("_quarnet");
  const py::module_ at_exit = py::module_::import("atexit");
  const py::module_ os_module = py::module_::import("os");

  m.def("connections", [] {
    std::vector<unsigned long long> handles;
    for (const standin::Connection& c : standin::connections()) handles.push_back(c.handle);
    return handles;
  });
  m.def("profile", [](unsigned long long handle) { return open_connection(handle).profile; });
  m.def("options", [](unsigned long long handle) {
    const connection_options_t o = open_connection(handle).options;
    return py::make_tuple(o.size, o.flag, static_cast<std::uint32_t>(o.option_flags));
  });
  m.def("rows", [](unsigned long long handle) {
    py::list rows;
    for (const standin::Row& r : open_connection(handle).rows) {
      rows.append(py::make_tuple(r.name, r.getter != nullptr, r.setter != nullptr, r.cookie));
    }
    return rows;
  });

  // Every payload byte is `fill` before the call, so that a test can tell an
  // output left alone from one written with zeros.
  m.def(
      "read",
      [](unsigned long long handle, const std::string& name, int tag, std::uint8_t fill) {
        zelvit::value v = record(static_cast<zelvit::value_tag_t>(tag));
        std::memset(&v.payload, fill, sizeof v.payload);
        const long result = standin::call_getter(handle, name, v);
        return py::make_tuple(result, to_python(v));
      },
      py::arg("handle"), py::arg("name"), py::arg("tag") = -2, py::arg("fill") = 0);
  m.def(
      "write",
      [](unsigned long long handle, const std::string& name, const py::object& value,
         std::optional<int> tag) {
        std::string text;
        const zelvit::value v =
            from_python(value, tag ? static_cast<zelvit::value_tag_t>(*tag) : tag_of(value), text);
        return standin::call_setter(handle, name, v);
      },
      py::arg("handle"), py::arg("name"), py::arg("value"), py::arg("tag") = py::none());
  m.def("read_on_thread", [](unsigned long long handle, const std::string& name) {
    zelvit::value v = record(zelvit::auto_type);
    long result = 0;
    quarnet::UnlockedWaits::Run([&] { result = standin::call_getter_on_thread(handle, name, v); });
    return py::make_tuple(result, to_python(v));
  });
  m.def("written", [](unsigned long long handle, const std::string& name) -> py::object {
    const std::optional<standin::Written> w = standin::written(handle, name);
    if (!w) return py::none();
    if (w->record.tag == zelvit::action_node_type) return tree_to_python(*w);
    if (w->record.tag == zelvit::string_type || w->record.tag == zelvit::const_string_type) {
      return w->text ? py::object(py::str(*w->text)) : py::object(py::none());
    }
    return to_python(w->record);
  });
  m.def("set_text", &standin::set_text);

  // A read of `name` made inside the next create calls, once the connection is
  // open, or inside the next close calls, while it is still open.
  m.def("during_create", [](const std::string& name, bool on_thread) {
    standin::during_create(g_create_reads.Hook(name, on_thread));
  });
  m.def("create_reads", [] { return g_create_reads.Collect(); });
  m.def("during_close", [](const std::string& name, bool on_thread) {
    standin::during_close(g_close_reads.Hook(name, on_thread));
  });
  m.def("close_reads", [] { return g_close_reads.Collect(); });

  // Readers of several rows may run at once, and writers too; stop_readers
  // ends all the readers, stop_writers all the writers. Each thread keeps the
  // row in hand: its cookie keeps arriving after the model is gone.
  m.def("start_readers", [](unsigned long long handle, const std::string& name, int count) {
    const standin::Row row = row_of(handle, name);
    start_callers(g_readers, count, [row] {
      zelvit::value v = record(zelvit::auto_type);
      return row.getter(row.cookie, row.name.c_str(), &v);
    });
  });
  m.def("stop_readers", [] { return stop_callers(g_readers); });
  // The value is made into a record once, as `write` makes it, and every
  // writer writes that record.
  m.def(
      "start_writers",
      [](unsigned long long handle, const std::string& name, const py::object& value, int count,
         std::optional<int> tag) {
        const standin::Row row = row_of(handle, name);
        if (row.setter == nullptr) throw std::out_of_range("the row " + name + " has no setter");
        struct Value {
          std::string text;  // a string record's characters
          zelvit::value v = record(zelvit::auto_type);
        };
        const auto value_of = std::make_shared<Value>();
        value_of->v = from_python(
            value, tag ? static_cast<zelvit::value_tag_t>(*tag) : tag_of(value), value_of->text);
        start_callers(g_writers, count, [row, value_of] {
          return row.setter(row.cookie, row.name.c_str(), &value_of->v);
        });
      },
      py::arg("handle"), py::arg("name"), py::arg("value"), py::arg("count"),
      py::arg("tag") = py::none());
  m.def("stop_writers", [] { return stop_callers(g_writers); });
  // Wait for calls rather than for a time: true once every reader (writer)
  // has made a call and they have made `count` more; false after `timeout`
  // seconds, or when none run.
  m.def(
      "wait_reads",
      [](long count, double timeout) { return wait_for_calls(g_readers, count, timeout); },
      py::arg("count"), py::arg("timeout") = 30.0);
  m.def(
      "wait_writes",
      [](long count, double timeout) { return wait_for_calls(g_writers, count, timeout); },
      py::arg("count"), py::arg("timeout") = 30.0);

  m.def("fail_next_create", &standin::fail_next_create);
  m.def("create_calls", &standin::create_calls);
  m.def("close_calls", &standin::close_calls);
  m.def("reset", [] {
    g_create_reads.Reset();
    g_close_reads.Reset();
    standin::reset();
  });

  // Threads that wait without the interpreter lock may be out when the
  // interpreter ends; a forked child has none of the parent's threads.
  at_exit.attr("register")(py::cpp_function([] {
    const py::gil_scoped_release unlocked;
    quarnet::UnlockedWaits::SettleAtExit(std::chrono::steady_clock::now() + quarnet::kExitWait,
                                         [] { return true; });
  }));
  os_module.attr("register_at_fork")(py::arg("after_in_child") = py::cpp_function([] {
                                       g_create_reads.ForgetAfterFork();
                                       g_close_reads.ForgetAfterFork();
                                       g_readers.reset();
                                       g_writers.reset();
                                     }));
}

}  // namespace
