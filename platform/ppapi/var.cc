#include "platform/ppapi/var.h"

#include <cstring>

#include "platform/ppapi/module.h"

namespace pp {
namespace {

bool IsRefCounted(const PP_Var& var) {
  return var.type == PP_VARTYPE_STRING || var.type == PP_VARTYPE_ARRAY ||
         var.type == PP_VARTYPE_DICTIONARY;
}

const PPB_Var* VarInterface() {
  Module* module = Module::Get();
  return module ? module->var() : nullptr;
}

PP_Var MakeUndefined() {
  PP_Var var{};
  var.type = PP_VARTYPE_UNDEFINED;
  return var;
}

PP_Var FromUtf8(const char* data, size_t length) {
  const PPB_Var* iface = VarInterface();
  if (iface == nullptr || length > UINT32_MAX) return MakeUndefined();
  return iface->VarFromUtf8(data, static_cast<uint32_t>(length));
}

}  // namespace

Var::Var() : var_(MakeUndefined()) {}

Var::Var(Null) : var_(MakeUndefined()) {
  var_.type = PP_VARTYPE_NULL;
}

Var::Var(bool value) : var_(MakeUndefined()) {
  var_.type = PP_VARTYPE_BOOL;
  var_.value.as_bool = value ? PP_TRUE : PP_FALSE;
}

Var::Var(int32_t value) : var_(MakeUndefined()) {
  var_.type = PP_VARTYPE_INT32;
  var_.value.as_int = value;
}

Var::Var(double value) : var_(MakeUndefined()) {
  var_.type = PP_VARTYPE_DOUBLE;
  var_.value.as_double = value;
}

Var::Var(const char* utf8) : var_(FromUtf8(utf8 ? utf8 : "", utf8 ? std::strlen(utf8) : 0)) {}

Var::Var(const std::string& utf8) : var_(FromUtf8(utf8.data(), utf8.size())) {}

Var::Var(const PP_Var& var) : var_(var) {
  if (IsRefCounted(var_)) {
    if (const PPB_Var* iface = VarInterface()) iface->AddRef(var_);
  }
}

Var::Var(const Var& other) : Var(other.var_) {}

Var& Var::operator=(const Var& other) {
  if (this == &other) return *this;
  const PPB_Var* iface = VarInterface();
  if (iface != nullptr && IsRefCounted(other.var_)) iface->AddRef(other.var_);
  if (iface != nullptr && IsRefCounted(var_)) iface->Release(var_);
  var_ = other.var_;
  return *this;
}

Var::~Var() {
  if (IsRefCounted(var_)) {
    if (const PPB_Var* iface = VarInterface()) iface->Release(var_);
  }
}

bool Var::AsBool() const {
  return is_bool() && var_.value.as_bool == PP_TRUE;
}

int32_t Var::AsInt() const {
  if (is_int()) return var_.value.as_int;
  if (is_double()) {
    double d = var_.value.as_double;
    // Out of range (and NaN) has no int32 value.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return 0;
    return static_cast<int32_t>(d);
  }
  return 0;
}

double Var::AsDouble() const {
  if (is_double()) return var_.value.as_double;
  if (is_int()) return var_.value.as_int;
  return 0.0;
}

std::string Var::AsString() const {
  const PPB_Var* iface = VarInterface();
  if (!is_string() || iface == nullptr) return std::string();
  uint32_t length = 0;
  const char* data = iface->VarToUtf8(var_, &length);
  return data ? std::string(data, length) : std::string();
}

PP_Var Var::Detach() {
  PP_Var var = var_;
  var_ = MakeUndefined();
  return var;
}

namespace {

PP_Var NewArray() {
  Module* module = Module::Get();
  return module && module->var_array() ? module->var_array()->Create() : MakeUndefined();
}

PP_Var NewDictionary() {
  Module* module = Module::Get();
  return module && module->var_dictionary() ? module->var_dictionary()->Create() : MakeUndefined();
}

const PPB_VarArray* ArrayInterface() {
  Module* module = Module::Get();
  return module ? module->var_array() : nullptr;
}

const PPB_VarDictionary* DictionaryInterface() {
  Module* module = Module::Get();
  return module ? module->var_dictionary() : nullptr;
}

}  // namespace

VarArray::VarArray() : Var(PassRef(), NewArray()) {}

VarArray::VarArray(const Var& var) : Var(var) {
  if (!is_array()) *static_cast<Var*>(this) = Var(PassRef(), NewArray());
}

Var VarArray::Get(uint32_t index) const {
  const PPB_VarArray* iface = ArrayInterface();
  return iface && is_array() ? Var(PassRef(), iface->Get(var_, index)) : Var();
}

bool VarArray::Set(uint32_t index, const Var& value) {
  const PPB_VarArray* iface = ArrayInterface();
  return iface && is_array() && iface->Set(var_, index, value.pp_var()) == PP_TRUE;
}

uint32_t VarArray::GetLength() const {
  const PPB_VarArray* iface = ArrayInterface();
  return iface && is_array() ? iface->GetLength(var_) : 0;
}

bool VarArray::SetLength(uint32_t length) {
  const PPB_VarArray* iface = ArrayInterface();
  return iface && is_array() && iface->SetLength(var_, length) == PP_TRUE;
}

VarDictionary::VarDictionary() : Var(PassRef(), NewDictionary()) {}

VarDictionary::VarDictionary(const Var& var) : Var(var) {
  if (!is_dictionary()) *static_cast<Var*>(this) = Var(PassRef(), NewDictionary());
}

Var VarDictionary::Get(const Var& key) const {
  const PPB_VarDictionary* iface = DictionaryInterface();
  return iface && is_dictionary() ? Var(PassRef(), iface->Get(var_, key.pp_var())) : Var();
}

bool VarDictionary::Set(const Var& key, const Var& value) {
  const PPB_VarDictionary* iface = DictionaryInterface();
  return iface && is_dictionary() && iface->Set(var_, key.pp_var(), value.pp_var()) == PP_TRUE;
}

void VarDictionary::Delete(const Var& key) {
  const PPB_VarDictionary* iface = DictionaryInterface();
  if (iface && is_dictionary()) iface->Delete(var_, key.pp_var());
}

bool VarDictionary::HasKey(const Var& key) const {
  const PPB_VarDictionary* iface = DictionaryInterface();
  return iface && is_dictionary() && iface->HasKey(var_, key.pp_var()) == PP_TRUE;
}

VarArray VarDictionary::GetKeys() const {
  const PPB_VarDictionary* iface = DictionaryInterface();
  if (!iface || !is_dictionary()) return VarArray();
  return VarArray(Var(PassRef(), iface->GetKeys(var_)));
}

}  // namespace pp
