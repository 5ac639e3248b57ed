// Outside JSON (policies, test commands, parameters) into the JSON wrapper: parse,
// getters, print and re-parse, copies and moves, merges of whole texts and of parts
// of the same tree, in either direction.
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/commons/json_wrapper.h"

namespace {

using tavix::commons::cjson::JsonWrapper;

void ReadAll(const JsonWrapper& w, int depth) {
  if (!w.isValid() || depth > 8) return;
  w.getIntValue(0);
  w.getUIntValue(0u);
  w.getDoubleValue(0.0);
  w.getBooleanValue(false);
  w.getStringValue("");
  w.getName();
  int i = 0;
  for (JsonWrapper child = w.getChild(); child.isValid() && i < 64; child = child.getNext(), ++i) {
    const char* name = child.getName();
    if (name) {
      w.getIntValue(name, 0);
      w.getStringValue(name, "");
      bool b;
      w.tryGetBooleanValue(name, b);
      std::string s;
      w.tryGetStringValue(name, s);
    }
    w.getIntValue(i, 0);
    ReadAll(child, depth + 1);
  }
}

// A sub-tree of w chosen by the input: w itself, an object member or an array element.
JsonWrapper Pick(const JsonWrapper& w, kolvane::fuzz::FuzzInput& input) {
  JsonWrapper at = w;
  for (int steps = input.ReadRange(0, 3); steps > 0; --steps) {
    JsonWrapper child = at.getChild();
    for (int skip = input.ReadRange(0, 3); skip > 0 && child.isValid(); --skip) child = child.getNext();
    if (!child.isValid()) break;
    at = child;
  }
  return at;
}

JsonWrapper Child(const JsonWrapper& w, int n) {
  JsonWrapper child = w.getChild();
  for (int i = 0; i < n && child.isValid(); ++i) child = child.getNext();
  return child;
}

// Every operation that takes a part of a tree, against every member of the text's
// first two levels, each on a fresh tree: how a plain JSON text is run.
void EveryOwnPartOperation(const std::string& text) {
  const JsonWrapper probe(text.c_str());
  std::vector<std::pair<int, int>> paths;  // (member, member of it or -1)
  int first = 0;
  for (JsonWrapper a = probe.getChild(); a.isValid() && first < 16; a = a.getNext(), ++first) {
    paths.emplace_back(first, -1);
    int second = 0;
    for (JsonWrapper b = a.getChild(); b.isValid() && second < 16; b = b.getNext(), ++second)
      paths.emplace_back(first, second);
  }
  for (int op = 0; op < 6; ++op) {
    for (const auto& path : paths) {
      JsonWrapper w(text.c_str());
      JsonWrapper part = Child(w, path.first);
      if (path.second >= 0) part = Child(part, path.second);
      const char* own = part.getStringValue(nullptr);  // text inside the tree itself
      switch (op) {
        case 0: w.merge(part); break;
        case 1: w.reverse_merge(part); break;
        case 2: part.merge(w); break;
        case 3: part.reverse_merge(w); break;
        case 4: if (own) part.parse(own); break;
        default: if (own) w.parse(own); break;
      }
      ReadAll(w, 0);
      w.toString(false);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A plain JSON text (the regression inputs are such texts) goes through every
  // operation on its own parts; anything else is read as operations and texts.
  if (size > 0 && (data[0] == '{' || data[0] == '[')) {
    EveryOwnPartOperation(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  kolvane::fuzz::FuzzInput input(data, size);
  const std::string first = input.ReadString(4096);
  const std::string second = input.ReadString(4096);
  JsonWrapper w(first.c_str());
  ReadAll(w, 0);
  if (w.isValid()) {
    const std::string printed = w.toString(false);
    JsonWrapper again(printed.c_str());
    if (!again.isValid() || again.toString(false) != printed)
      kolvane::fuzz::Fail("a printed tree does not parse back to itself");
  }
  // Merging a tree into a part of itself doubles it: past a size no outside text
  // could have, the input is done.
  while (!input.empty() && w.toString(false).size() < 65536) {
    switch (input.Read<uint8_t>() % 8) {
      case 0: w.merge(second.c_str()); break;
      case 1: w.reverse_merge(second.c_str()); break;
      case 2: { JsonWrapper part = Pick(w, input); w.merge(part); break; }
      case 3: { JsonWrapper part = Pick(w, input); w.reverse_merge(part); break; }
      case 4: { JsonWrapper part = Pick(w, input); part.merge(w); break; }
      case 5: { JsonWrapper copy = w; JsonWrapper moved = std::move(copy); w = moved; break; }
      case 6: { JsonWrapper part = Pick(w, input); w = part; break; }
      default: { JsonWrapper part = Pick(w, input); part.parse(second.c_str()); break; }
    }
    ReadAll(w, 0);
  }
  w.toString(true);
  return 0;
}
