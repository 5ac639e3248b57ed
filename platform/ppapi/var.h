// Values exchanged with the page: undefined, null, bool, int32, double and
// the host-held string, array and dictionary objects (reference counted).
// Usable on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ppapi/c/ppapi.h"

namespace pp {

class Var {
 public:
  struct Null {};
  struct PassRef {};

  Var();  // undefined
  Var(Null);
  Var(bool value);
  Var(int32_t value);
  Var(double value);
  Var(const char* utf8);  // null for text that is not UTF-8
  Var(const std::string& utf8);
  // Adds a reference to |var|.
  explicit Var(const PP_Var& var);
  // Takes over the reference the caller owns.
  Var(PassRef, const PP_Var& var) : var_(var) {}
  Var(const Var& other);
  Var& operator=(const Var& other);
  virtual ~Var();

  bool is_undefined() const { return var_.type == PP_VARTYPE_UNDEFINED; }
  bool is_null() const { return var_.type == PP_VARTYPE_NULL; }
  bool is_bool() const { return var_.type == PP_VARTYPE_BOOL; }
  bool is_string() const { return var_.type == PP_VARTYPE_STRING; }
  bool is_int() const { return var_.type == PP_VARTYPE_INT32; }
  bool is_double() const { return var_.type == PP_VARTYPE_DOUBLE; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_array() const { return var_.type == PP_VARTYPE_ARRAY; }
  bool is_dictionary() const { return var_.type == PP_VARTYPE_DICTIONARY; }

  // Each gives the type's empty value for a var of another type.
  bool AsBool() const;
  int32_t AsInt() const;  // a double is truncated
  double AsDouble() const;
  std::string AsString() const;

  const PP_Var& pp_var() const { return var_; }
  // Gives up the reference to the caller.
  PP_Var Detach();

 protected:
  PP_Var var_;
};

class VarArray : public Var {
 public:
  VarArray();  // a new, empty array
  // |var| when it is an array, else a new empty one.
  explicit VarArray(const Var& var);
  VarArray(const VarArray& other) = default;
  VarArray& operator=(const VarArray& other) = default;

  Var Get(uint32_t index) const;
  bool Set(uint32_t index, const Var& value);
  uint32_t GetLength() const;
  bool SetLength(uint32_t length);
};

class VarDictionary : public Var {
 public:
  VarDictionary();  // a new, empty dictionary
  // |var| when it is a dictionary, else a new empty one.
  explicit VarDictionary(const Var& var);
  VarDictionary(const VarDictionary& other) = default;
  VarDictionary& operator=(const VarDictionary& other) = default;

  Var Get(const Var& key) const;  // undefined when absent
  bool Set(const Var& key, const Var& value);
  void Delete(const Var& key);
  bool HasKey(const Var& key) const;
  VarArray GetKeys() const;
};

}  // namespace pp
