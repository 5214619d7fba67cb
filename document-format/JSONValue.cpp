/*
 * Gives access to the shared nested containers and compares values deeply, recursing through the
 * elements' own operator==.
 */
#include "document-format/JSONValue.h"

namespace zeph {

const JSONValue::Array* JSONValue::arrayValue() const {
  // The result is borrowed: it lasts only while some copy still shares the array.
  const auto* p = std::get_if<std::shared_ptr<const Array>>(&value_);
  return p ? p->get() : nullptr;
}

const JSONValue::Object* JSONValue::objectValue() const {
  const auto* p = std::get_if<std::shared_ptr<const Object>>(&value_);
  return p ? p->get() : nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const {
  // Equal kinds guarantee that the accessors dereferenced below return non-null.
  if (kind() != other.kind()) {
    return false;
  }
  switch (kind()) {
  case Kind::boolean:
    return *boolValue() == *other.boolValue();
  case Kind::number:
    return *numberValue() == *other.numberValue();
  case Kind::string:
    return *stringValue() == *other.stringValue();
  case Kind::array:
    // Compares contents, not shared pointers, so an array holding NaN differs even from itself.
    return *arrayValue() == *other.arrayValue();
  case Kind::object:
    return *objectValue() == *other.objectValue();
  case Kind::null:
    return true;
  }
  return false;
}

} // namespace zeph
