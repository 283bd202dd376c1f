// native_host: values between the library and the page (the tags are page.js's).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/core/variants.h"
#include "host/native/native_host.h"
#include "host/native/remote_object.h"
#include "host/native/value_object.h"

namespace host {

namespace {

// The page script's tag for undefined: encode sends it for VH_VOID, and decode's "u" case turns it
// back into a void variant.
nlohmann::json undefined_value() {
  return {{"$", "u"}};
}

// JSON has no NaN or infinities, so these travel as a "d"-tagged string that decode reads back.
// For example, -inf becomes {"$":"d","v":"-Infinity"}. Every finite double goes as a plain JSON
// number.
nlohmann::json number(double d) {
  if (std::isnan(d)) {
    return {{"$", "d"}, {"v", "NaN"}};
  }
  if (std::isinf(d)) {
    return {{"$", "d"}, {"v", d > 0 ? "Infinity" : "-Infinity"}};
  }
  return d;
}

// Every JSON number arrives here as a double. A whole number within int32 range becomes VH_INT32
// and anything else VH_DOUBLE: 3.0 gives int 3, 2.5 and 3e9 stay doubles, NaN fails the floor test
// and infinities fail the range test.
vh_variant number_variant(double d) {
  vh_variant value = void_variant();
  // -0 passes the floor and range tests, so the sign bit is checked to keep it a double and
  // preserve its sign.
  if (d == std::floor(d) && d >= std::numeric_limits<std::int32_t>::min() &&
      d <= std::numeric_limits<std::int32_t>::max() && !(d == 0 && std::signbit(d))) {
    value.type = VH_INT32;
    value.value.i = static_cast<std::int32_t>(d);
  } else {
    value.type = VH_DOUBLE;
    value.value.d = d;
  }
  return value;
}

}  // namespace

// Gives the second owner its own string bytes through string_variant, or another object reference
// through object_variant. Every other type carries no owned data and is copied as it is.
vh_variant native_host::duplicate(const vh_variant& value) {
  if (value.type == VH_STRING && value.value.s.utf8 == nullptr) {
    return value;  // empty, or an untold text: no bytes to own
  }
  if (value.type == VH_STRING) {
    return string_variant(value.value.s.utf8 ? value.value.s.utf8 : "", value.value.s.length);
  }
  if (value.type == VH_OBJECT) {
    return object_variant(value.value.object);
  }
  return value;
}

// Only objects whose handle resolves to a remote_object marked as a function count. Value objects
// and the library's own objects give false.
bool native_host::is_page_function(const vh_variant& value) {
  if (value.type != VH_OBJECT) {
    return false;
  }
  auto* remote = dynamic_cast<remote_object*>(host_object::from_handle(value.value.object));
  return remote != nullptr && remote->is_function();
}

// Scalars map straight to JSON, with doubles going through number(). Objects fall through the
// switch to the depth and cycle checks and then to encode_object.
nlohmann::json native_host::encode(const vh_variant& value, int depth) {
  switch (value.type) {
    case VH_VOID:
      return undefined_value();
    case VH_NULL:
      return nullptr;
    case VH_BOOL:
      return value.value.b;
    case VH_INT32:
      return value.value.i;
    case VH_DOUBLE:
      return number(value.value.d);
    case VH_STRING:
      if (value.value.s.utf8 == nullptr) {
        // A text the library never made, too long for the page: the channel counts it and
        // refuses the message that holds it.
        return value.value.s.length == 0 ? nlohmann::json("")
                                         : native_channel::untold(value.value.s.length);
      }
      return std::string(value.value.s.utf8, value.value.s.length);
    case VH_OBJECT:
      break;
  }
  // Deeper than k_deepest an object is cut off (the page gets null), and so is an object inside
  // itself.
  vh_object* object = value.type == VH_OBJECT ? value.value.object : nullptr;
  // m_encoding holds only the current path, so an array holding itself gets null at the inner
  // reference. The same object twice side by side, not nested, is encoded both times.
  if (object == nullptr || depth > k_deepest ||
      std::find(m_encoding.begin(), m_encoding.end(), object) != m_encoding.end()) {
    return nullptr;
  }
  // The guard pops the object on every way out of encode_object, exceptions included, so
  // m_encoding always matches the path being encoded.
  struct ancestor {
    std::vector<vh_object*>& path;
    ancestor(std::vector<vh_object*>& p, vh_object* object) : path(p) { path.push_back(object); }
    ~ancestor() { path.pop_back(); }
  } in(m_encoding, object);
  return encode_object(object, depth);
}

// A page object goes back as a reference by id. A value array becomes a bare JSON array in the
// order values() yields, with its keys dropped. A value map becomes "m" name/value pairs. Any
// other host object becomes null, and an object the library made is copied member by member.
nlohmann::json native_host::encode_object(vh_object* object, int depth) {
  host_object* mine = host_object::from_handle(object);
  if (auto* remote = dynamic_cast<remote_object*>(mine)) {
    return {{"$", "r"}, {"id", remote->id()}};
  }
  if (auto* local = dynamic_cast<value_object*>(mine)) {
    if (local->kind() == value_object::shape::array) {
      nlohmann::json items = nlohmann::json::array();
      for (const auto& element : local->values()) {
        items.push_back(encode(element.second, depth + 1));
      }
      return items;
    }
    nlohmann::json members = nlohmann::json::array();
    for (const auto& member : local->values()) {
      members.push_back({member.first, encode(member.second, depth + 1)});
    }
    return {{"$", "m"}, {"v", std::move(members)}};
  }
  if (mine != nullptr) {
    return nullptr;
  }
  // One of the library's own objects: the page gets a copy of its members.
  nlohmann::json members = nlohmann::json::array();
  // enumerate hands over the name array and each name. Both are freed here after use, and a null
  // name is skipped.
  char** names = nullptr;
  uint32_t count = 0;
  if (object->cls->enumerate(object, &names, &count)) {
    for (uint32_t i = 0; names && i < count; ++i) {
      if (names[i] == nullptr) {
        continue;
      }
      vh_variant member = void_variant();
      // Methods are left out, and so is a property whose get fails. The member is still released
      // either way, having stayed void on failure.
      if (!object->cls->has_method(object, names[i]) &&
          object->cls->get_property(object, names[i], &member)) {
        members.push_back({names[i], encode(member, depth + 1)});
      }
      release_variant(&member);
      std::free(names[i]);
    }
    std::free(names);
  }
  return {{"$", "m"}, {"v", std::move(members)}};
}

// Mirrors decode's descent: only arrays and "o"/"f" page objects count against the depth, and "s"
// takes precedence over "a" as in decode. For example, the outermost value sits at depth 0, so an
// array at depth 65 makes this true. An explicit stack keeps hostile nesting from exhausting the
// call stack.
bool native_host::too_deep(const nlohmann::json& value, bool copies) {
  // What decode descends into, walked without recursion.
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    const nlohmann::json& next = *pending.back().first;
    const int depth = pending.back().second;
    pending.pop_back();
    if (next.is_array()) {
      if (depth > k_deepest) {
        return true;
      }
      for (const auto& item : next) {
        pending.emplace_back(&item, depth + 1);
      }
      continue;
    }
    const auto tag = next.is_object() ? next.find("$") : next.end();
    if (tag == next.end() || !tag->is_string() || (*tag != "o" && *tag != "f")) {
      continue;
    }
    if (depth > k_deepest) {
      return true;
    }
    const auto members = next.find("s");
    const auto elements = next.find("a");
    if (copies && members != next.end() && members->is_array()) {
      for (const auto& member : *members) {
        if (member.is_array() && member.size() == 2 && member[0].is_string()) {
          pending.emplace_back(&member[1], depth + 1);
        }
      }
    } else if (copies && elements != next.end() && elements->is_array()) {
      for (const auto& element : *elements) {
        pending.emplace_back(&element, depth + 1);
      }
    }
  }
  return false;
}

// Decodes the page's JSON into a variant. copies chooses whether the "s"/"a" snapshots sent with
// page objects are kept on their handles.
vh_variant native_host::decode(const nlohmann::json& value, std::int64_t instance, bool copies,
                               int depth) {
  // Past the depth limit any array or object becomes null, and release_unclaimed gives back the
  // receipts of page objects inside it.
  if (depth > k_deepest && value.is_structured()) {
    release_unclaimed(value);  // refused before: see too_deep
    vh_variant out = void_variant();
    out.type = VH_NULL;
    return out;
  }
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      break;
    case nlohmann::json::value_t::boolean: {
      vh_variant out = void_variant();
      out.type = VH_BOOL;
      out.value.b = value.get<bool>();
      return out;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return number_variant(value.get<double>());
    case nlohmann::json::value_t::string:
      return string_variant(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      // The page script sends arrays as page objects; a bare array is taken as a copy.
      vh_object* array = new_value(instance, true);
      auto* local = dynamic_cast<value_object*>(host_object::from_handle(array));
      // If the handle is not a value object, the array's page objects are given back and the
      // result is null.
      if (local == nullptr) {
        release_unclaimed(value);
        break;
      }
      std::size_t index = 0;
      for (const auto& item : value) {
        local->put(std::to_string(index++), decode(item, instance, copies, depth + 1));
      }
      vh_variant out = void_variant();
      out.type = VH_OBJECT;
      out.value.object = array;
      return out;
    }
    case nlohmann::json::value_t::object: {
      const auto tag = value.find("$");
      // An object with no string "$" tag, or with an unknown tag, decodes to null.
      if (tag == value.end() || !tag->is_string()) {
        break;
      }
      const std::string& kind = tag->get_ref<const std::string&>();
      if (kind == "u") {
        return void_variant();
      }
      // Only "Infinity" and "-Infinity" are recognised; any other text, or a missing "v", gives
      // NaN.
      if (kind == "d") {
        const auto v = value.find("v");
        const std::string text = v != value.end() && v->is_string() ? v->get<std::string>() : "";
        vh_variant out = void_variant();
        out.type = VH_DOUBLE;
        out.value.d = text == "Infinity"    ? std::numeric_limits<double>::infinity()
                      : text == "-Infinity" ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::quiet_NaN();
        return out;
      }
      if (kind != "o" && kind != "f") {
        break;
      }
      const auto id_field = value.find("id");
      // The id must be an integer. remote_for returns nullptr when the instance is gone, and then
      // the value's page objects are given back and null results.
      remote_object* remote = id_field != value.end() && id_field->is_number_integer()
                                  ? remote_for(instance, id_field->get<std::int64_t>(), kind == "f")
                                  : nullptr;
      if (remote == nullptr) {
        release_unclaimed(value);
        break;
      }
      // Each arrival of a page reference is counted as a receipt, which is later returned to the
      // page as a "release" with its count.
      remote->count_receipt();
      const auto members = value.find("s");
      const auto elements = value.find("a");
      // With copies, the snapshot is kept on the handle and recorded in m_copied, so drop_copies
      // can discard it once page code has run. Without copies, the page objects nested in the
      // snapshots are released unread.
      if (copies && members != value.end() && members->is_array()) {
        remote_object::members copy;
        for (const auto& member : *members) {
          if (member.is_array() && member.size() == 2 && member[0].is_string()) {
            copy.emplace_back(member[0].get<std::string>(),
                              decode(member[1], instance, true, depth + 1));
          }
        }
        remote->set_copy(false, std::move(copy));
        m_copied.insert(remote);
      } else if (copies && elements != value.end() && elements->is_array()) {
        remote_object::members copy;
        std::size_t index = 0;
        for (const auto& element : *elements) {
          copy.emplace_back(std::to_string(index++), decode(element, instance, true, depth + 1));
        }
        remote->set_copy(true, std::move(copy));
        m_copied.insert(remote);
      } else if (!copies) {
        release_unclaimed(members != value.end() ? *members : nlohmann::json());
        release_unclaimed(elements != value.end() ? *elements : nlohmann::json());
      }
      vh_variant out = void_variant();
      out.type = VH_OBJECT;
      out.value.object = remote->handle();
      return out;
    }
    default:
      break;
  }
  // Null, and any JSON type not handled above, decodes to VH_NULL.
  vh_variant out = void_variant();
  out.type = VH_NULL;
  return out;
}

}  // namespace host
