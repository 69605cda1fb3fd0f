/*
 * Converts between the reader's BufferedValue and the sorted Tree, and writes a Tree as compact
 * text. The conversions and the writer recurse through lists and objects, so their depth follows
 * the nesting of the value. Going to a Tree drops member order and earlier duplicates, which
 * from_tree cannot restore.
 */
#include "core/json/tree.hpp"

#include "core/json/writer.hpp"

namespace orvane::json {

Tree to_tree(const BufferedValue& v) {
  using K = BufferedValue::Kind;
  switch (v.kind()) {
    case K::Null: return Tree(nullptr);
    case K::Bool: return Tree(v.as_bool());
    case K::U64: return Tree(v.as_u64());
    case K::I64: return Tree(v.as_i64());
    case K::F64: return Tree(v.as_f64());
    case K::String: return Tree(v.as_string());
    // Starts from an explicit array because a default Tree is null, and an empty list would
    // otherwise turn into null.
    case K::List: {
      Tree t = Tree::array();
      for (const auto& e : v.as_list()) t.push_back(to_tree(e));
      return t;
    }
    case K::Object: {
      Tree t = Tree::object();
      // Indexing inserts the key or finds the existing one, so a later duplicate overwrites the
      // earlier value.
      for (const auto& m : v.as_object()) t[m.key] = to_tree(m.value);
      return t;
    }
  }
  return Tree();
}

// Moves string values out of the source, leaving its lists and objects in place with moved-from
// contents; keys are still copied.
Tree to_tree(BufferedValue&& v) {
  using K = BufferedValue::Kind;
  switch (v.kind()) {
    case K::String: return Tree(std::move(v.as_string()));
    case K::List: {
      Tree t = Tree::array();
      // Without std::move the named element would select the copying overload.
      for (auto& e : v.as_list()) t.push_back(to_tree(std::move(e)));
      return t;
    }
    case K::Object: {
      Tree t = Tree::object();
      for (auto& m : v.as_object()) t[m.key] = to_tree(std::move(m.value));
      return t;
    }
    // The cast selects the const overload, which handles null, booleans and numbers, where moving
    // would gain nothing.
    default: return to_tree(static_cast<const BufferedValue&>(v));
  }
}

BufferedValue from_tree(const Tree& t) {
  switch (t.type()) {
    case Tree::value_t::null: return BufferedValue();
    case Tree::value_t::boolean: return BufferedValue(t.get<bool>());
    case Tree::value_t::number_unsigned: return BufferedValue(t.get<std::uint64_t>());
    case Tree::value_t::number_integer: {
      const auto i = t.get<std::int64_t>();
      // A tree built from a signed 5 stores it as number_integer. Since BufferedValue equality
      // also compares the kind, it must become U64 to equal a parsed 5.
      if (i >= 0) return BufferedValue(static_cast<std::uint64_t>(i));
      return BufferedValue(i);
    }
    case Tree::value_t::number_float: return BufferedValue(t.get<double>());
    case Tree::value_t::string: return BufferedValue(t.get_ref<const std::string&>());
    case Tree::value_t::array: {
      List l;
      l.reserve(t.size());
      for (const auto& e : t) l.push_back(from_tree(e));
      return BufferedValue(std::move(l));
    }
    case Tree::value_t::object: {
      Object o;
      o.reserve(t.size());
      // An explicit iterator is used because it gives access to the key.
      for (auto it = t.begin(); it != t.end(); ++it) o.push_back(Member{it.key(), from_tree(it.value())});
      return BufferedValue(std::move(o));
    }
    // Kinds without a JSON form, such as binary, become null, as they do in write_tree_to.
    default: return BufferedValue();
  }
}

namespace {
// Appends to one shared string, so nested values need no temporaries.
void write_tree_to(std::string& out, const Tree& t) {
  switch (t.type()) {
    case Tree::value_t::null: append_null(out); break;
    case Tree::value_t::boolean: append_bool(out, t.get<bool>()); break;
    case Tree::value_t::number_unsigned: append_u64(out, t.get<std::uint64_t>()); break;
    case Tree::value_t::number_integer: append_i64(out, t.get<std::int64_t>()); break;
    case Tree::value_t::number_float: append_f64(out, t.get<double>()); break;
    case Tree::value_t::string: append_string(out, t.get_ref<const std::string&>()); break;
    case Tree::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : t) {
        if (!first) out.push_back(',');
        first = false;
        write_tree_to(out, e);
      }
      out.push_back(']');
      break;
    }
    case Tree::value_t::object: {
      ObjectWriter w(out);
      for (auto it = t.begin(); it != t.end(); ++it) {
        // The object writer and the recursive call append to the same string, so key, value and
        // the final close must keep this order.
        w.key(it.key());
        write_tree_to(out, it.value());
      }
      w.close();
      break;
    }
    default: append_null(out); break;
  }
}
}  // namespace

std::string write_tree(const Tree& t) {
  std::string out;
  write_tree_to(out, t);
  return out;
}

}  // namespace orvane::json
