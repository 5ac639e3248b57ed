// Test helpers for the catalogue: a filler that gives every field of a message a
// distinct value, and an independent builder of the bytes such a filled message
// must pack to, driven by a transcription of the message's wire layout.
//
// Layout notation: u8 u16 u32 u64 f64 str, vec<X>, set<X>, map<K,V> and records
// in braces, e.g. "u32 vec<{str vec<u16>}> map<u32,str>".
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"

namespace tavix {
namespace commons {
// The packer's IPv4 record has no equality of its own; the tests compare messages.
inline bool operator==(const address_info_v1& a, const address_info_v1& b) {
  return a.ip == b.ip && a.port == b.port;
}
}  // namespace commons
}  // namespace tavix

namespace protocol_test {

using tavix::commons::address_info_v1;
using tavix::commons::address_info_v2;

// The n-th value of a kind: every byte of an integer is n, so fields of one
// width differ and a shifted field shows. Strings hold a zero and a high byte,
// as strings on the wire may.
template <typename T>
T value_for(int n) {
  if constexpr (std::is_same_v<T, std::string>) {
    char text[8];
    snprintf(text, sizeof(text), "s%03d", n);
    return std::string(text) + std::string("\0\xff", 2);
  } else if constexpr (std::is_floating_point_v<T>) {
    return n + 0.5;
  } else {
    return static_cast<T>(n * 0x0101010101010101ull);
  }
}

template <typename T> struct is_vector : std::false_type {};
template <typename T, typename A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <typename T> struct is_set : std::false_type {};
template <typename T, typename C, typename A> struct is_set<std::set<T, C, A>> : std::true_type {};
template <typename T> struct is_map : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <typename T, typename = void> struct has_fields : std::false_type {};
template <typename T>
struct has_fields<T, std::void_t<decltype(std::declval<T&>().fields())>> : std::true_type {};

// Gives every field a distinct value in declaration order; containers get two
// elements, so element counts and element order are tested too.
class Filler {
 public:
  template <typename T>
  void operator()(T& v) {
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
      v = value_for<T>(++n_);
    } else if constexpr (is_vector<T>::value) {
      v.resize(2);
      for (auto& e : v) (*this)(e);
    } else if constexpr (is_set<T>::value) {
      for (int i = 0; i < 2; ++i) {
        typename T::value_type e{};
        (*this)(e);
        v.insert(e);
      }
    } else if constexpr (is_map<T>::value) {
      for (int i = 0; i < 2; ++i) {
        typename T::key_type k{};
        typename T::mapped_type m{};
        (*this)(k);
        (*this)(m);
        v.emplace(k, m);
      }
    } else if constexpr (std::is_same_v<T, address_info_v1>) {
      (*this)(v.ip);
      (*this)(v.port);
    } else if constexpr (std::is_same_v<T, address_info_v2>) {
      (*this)(v.ip);
      (*this)(v.ports);
    } else {
      static_assert(has_fields<T>::value, "no way to fill this field");
      std::apply([this](auto&... field) { ((*this)(field), ...); }, v.fields());
    }
  }

 private:
  int n_ = 0;
};

template <typename T>
T filled() {
  T v;
  Filler()(v);
  return v;
}

// The bytes a filled message packs to, built from the layout alone.
class LayoutBuilder {
 public:
  static std::string build(uint16_t serverType, uint16_t uri, const std::string& layout) {
    LayoutBuilder b(layout);
    b.put(serverType);
    b.put(uri);
    while (b.skipSpaces()) b.item();
    uint16_t length = static_cast<uint16_t>(b.out_.size() + 2);
    return std::string(reinterpret_cast<const char*>(&length), 2) + b.out_;
  }

 private:
  explicit LayoutBuilder(const std::string& layout) : text_(layout) {}

  template <typename T>
  void put(T v) {
    out_.append(reinterpret_cast<const char*>(&v), sizeof(v));
  }
  bool skipSpaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return pos_ < text_.size();
  }
  bool take(const char* token) {
    skipSpaces();
    size_t n = strlen(token);
    if (text_.compare(pos_, n, token) != 0) return false;
    pos_ += n;
    return true;
  }
  void expect(const char* token) {
    if (!take(token)) throw std::invalid_argument("layout: expected " + std::string(token) + " in " + text_);
  }
  // The text of one item, so that a container can emit it twice.
  std::string itemText() {
    size_t start = pos_;
    int depth = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (depth == 0 && (c == ' ' || c == ',' || c == '>' || c == '}')) break;
      if (c == '<' || c == '{') ++depth;
      if (c == '>' || c == '}') --depth;
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  void emit(const std::string& item) {
    LayoutBuilder inner(item);
    inner.n_ = n_;
    inner.item();
    n_ = inner.n_;
    out_ += inner.out_;
  }
  void item() {
    skipSpaces();
    if (take("u8")) {
      put(value_for<uint8_t>(++n_));
    } else if (take("u16")) {
      put(value_for<uint16_t>(++n_));
    } else if (take("u32")) {
      put(value_for<uint32_t>(++n_));
    } else if (take("u64")) {
      put(value_for<uint64_t>(++n_));
    } else if (take("f64")) {
      put(value_for<double>(++n_));
    } else if (take("str")) {
      std::string s = value_for<std::string>(++n_);
      put(static_cast<uint16_t>(s.size()));
      out_ += s;
    } else if (take("vec<") || take("set<")) {
      std::string element = itemText();
      expect(">");
      put(uint16_t{2});
      emit(element);
      emit(element);
    } else if (take("map<")) {
      std::string key = itemText();
      expect(",");
      std::string value = itemText();
      expect(">");
      put(uint16_t{2});
      for (int i = 0; i < 2; ++i) {
        emit(key);
        emit(value);
      }
    } else if (take("{")) {
      while (!take("}")) item();
    } else {
      throw std::invalid_argument("layout: unknown item at " + text_.substr(pos_));
    }
  }

  std::string text_;
  size_t pos_ = 0;
  int n_ = 0;
  std::string out_;
};

inline std::string packed(const tavix::commons::packet& message) {
  tavix::commons::packer p;
  if (!message.pack(p)) return std::string();
  return std::string(p.buffer(), p.length());
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Bytes from a hex text such as "0E 00 01 00".
inline std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

}  // namespace protocol_test
