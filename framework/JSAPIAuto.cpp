/*
 * Members live in one vector in registration order and are found by a linear search on the name.
 * Registration replaces a member in place or appends it, unless withholding is on, when the name
 * is only noted with its reason. The page's reads, writes and calls all go through find and fail
 * with script_error, with the reason appended for a withheld name. Every member's revision comes
 * from the one counter m_revisions, so no two changes ever share a number.
 */
#include "framework/JSAPIAuto.h"

#include "framework/script_error.h"

namespace FB {

JSAPIAuto::JSAPIAuto(const std::string& description) : JSAPIImpl(description) {}

JSAPIAuto::~JSAPIAuto() {}

const JSAPIAuto::member* JSAPIAuto::find(const std::string& name) const {
  for (const member& m : m_members) {
    if (m.name == name) {
      return &m;
    }
  }
  return nullptr;
}

// Reuses the const search; casting the result back is allowed because this overload only runs on a
// non-const object.
JSAPIAuto::member* JSAPIAuto::find(const std::string& name) {
  return const_cast<member*>(static_cast<const JSAPIAuto*>(this)->find(name));
}

namespace {

// Registering a name again replaces its member in place.
template <class Member>
void put(std::vector<Member>& members, const Member& m, Member* existing) {
  // existing must point into members; replacing in place keeps the name's position in
  // getMemberNames.
  if (existing) {
    *existing = m;
  } else {
    members.push_back(m);
  }
}

}  // namespace

void JSAPIAuto::withholdRegistrations(const std::string& reason) {
  m_withholding = true;
  m_withhold_reason = reason;
}

// While withholding, a name that was already registered stays visible as it was, because find
// reaches it before unknown is ever consulted.
bool JSAPIAuto::withheld(const std::string& name) {
  if (!m_withholding) {
    return false;
  }
  m_withheld[name] = m_withhold_reason;
  return true;
}

void JSAPIAuto::unknown(const std::string& error, const std::string& name) const {
  const std::map<std::string, std::string>::const_iterator reason = m_withheld.find(name);
  if (reason == m_withheld.end()) {
    throw script_error(error);
  }
  throw script_error(error + ": " + reason->second);
}

void JSAPIAuto::registerMethod(const std::string& name, const CallMethodFunctor& method) {
  if (withheld(name)) {
    return;
  }
  member m;
  m.kind = member::k_method;
  m.name = name;
  m.method = method;
  // Registering "stop" then "version" gives them revisions 1 and 2; registering "stop" again gives
  // 3, so the host sees a change.
  m.revision = ++m_revisions;
  put(m_members, m, find(name));
}

void JSAPIAuto::registerProperty(const std::string& name, const PropertyFunctors& property) {
  if (withheld(name)) {
    return;
  }
  member m;
  m.kind = member::k_property;
  m.name = name;
  m.property = property;
  // A property without a setter is read-only.
  m.read_only = !property.set;
  m.revision = ++m_revisions;
  put(m_members, m, find(name));
}

void JSAPIAuto::registerAttribute(const std::string& name, const variant& value, bool readOnly) {
  if (withheld(name)) {
    return;
  }
  member m;
  m.kind = member::k_attribute;
  m.name = name;
  m.value = value;
  m.read_only = readOnly;
  m.revision = ++m_revisions;
  put(m_members, m, find(name));
}

std::vector<std::string> JSAPIAuto::getMemberNames() const {
  std::vector<std::string> names;
  names.reserve(m_members.size());
  for (const member& m : m_members) {
    names.push_back(m.name);
  }
  return names;
}

bool JSAPIAuto::HasMethod(const std::string& name) const {
  const member* m = find(name);
  return m && m->kind == member::k_method;
}

bool JSAPIAuto::HasProperty(const std::string& name) const {
  const member* m = find(name);
  return m && m->kind != member::k_method;
}

variant JSAPIAuto::GetProperty(const std::string& name) {
  const member* m = find(name);
  if (!m) {
    // unknown never returns, so m is non-null below.
    unknown("no property named " + name, name);
  }
  switch (m->kind) {
    case member::k_property:
      return m->property.get();
    case member::k_attribute:
      return m->value;
    case member::k_method:
      break;
  }
  // The host calls methods through HasMethod and Invoke; reading one as a value gives nothing.
  return variant();
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value) {
  member* m = find(name);
  if (!m) {
    unknown("no property named " + name, name);
  }
  if (m->kind == member::k_method) {
    throw script_error(name + " is a method, not a property");
  }
  if (m->read_only) {
    throw script_error("property " + name + " is read-only");
  }
  if (m->kind == member::k_property) {
    m->property.set(value);
  } else {
    m->value = value;
  }
  // Any write takes a new number, even one that stores an equal value.
  m->revision = ++m_revisions;
}

bool JSAPIAuto::GetPropertyRevision(const std::string& name, std::uint64_t* revision) {
  member* m = find(name);
  if (!m || m->kind == member::k_method) {
    return false;
  }
  if (m->kind == member::k_property) {
    std::uint64_t count = 0;
    // Without a counting functor, or when it reports no count, the property is not counted.
    if (!m->property.revision || !m->property.revision(&count)) {
      return false;
    }
    // With seen_count 5 and revision 7, a count of 5 again still gives 7; a count of 6 takes the
    // next number of m_revisions.
    if (!m->seen || count != m->seen_count) {
      m->seen = true;
      m->seen_count = count;
      m->revision = ++m_revisions;
    }
  }
  *revision = m->revision;
  return true;
}

variant JSAPIAuto::Invoke(const std::string& method, const VariantList& args) {
  // An empty name is a call of the object itself.
  if (method.empty()) {
    throw script_error("the object cannot be called as a function");
  }
  const member* m = find(method);
  if (!m) {
    unknown("no method named " + method, method);
  }
  if (m->kind != member::k_method) {
    throw script_error(method + " is a property, not a method");
  }
  // A copy: the method may register members, which may move the table.
  CallMethodFunctor call = m->method;
  return call(args);
}

}  // namespace FB
