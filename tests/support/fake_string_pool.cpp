/*
 * Implements the string pool interface over plain containers in a FakeStringPool, which arrives as
 * the inst pointer. The interface functions first ask Fails, which logs the call under its member
 * name and decides whether it must fail; such a call returns kFail before it touches strings,
 * listeners or loans. Publish goes the other way and notifies the registered listeners.
 */
#include "support/fake_string_pool.h"

#include <algorithm>

namespace orvex {

namespace {

constexpr VX_ERROR kFail = 0x7E570001u;

FakeStringPool* P(void* inst) { return static_cast<FakeStringPool*>(inst); }

VX_ERROR Verify(void* inst, const char* sig, uint32_t* valid) {
  if (P(inst)->Fails("pfVerifySignature")) return kFail;
  *valid = P(inst)->valid.count(sig) != 0 ? 1u : 0u;
  return 0;
}
VX_ERROR AddListener(void* inst, const VX_STRINGPOOL_LISTENER* rec, void* data) {
  if (P(inst)->Fails("pfAddListener")) return kFail;
  P(inst)->listeners.push_back({*rec, data});
  return 0;
}
VX_ERROR RemoveListener(void* inst, void* data) {
  if (P(inst)->Fails("pfRemoveListener")) return kFail;
  auto& l = P(inst)->listeners;
  auto it = std::find_if(l.begin(), l.end(), [&](const FakeStringPool::Listener& x) { return x.data == data; });
  if (it == l.end()) return kFail;
  l.erase(it);
  return 0;
}
VX_ERROR AddString(void* inst, const char* s, uint32_t* key) {
  if (P(inst)->Fails("pfAddString")) return kFail;
  auto& v = P(inst)->strings;
  auto it = std::find(v.begin(), v.end(), s);
  // A string's index is its key. A string added twice gets the same key, and new ones go to the
  // end to keep earlier keys valid.
  if (it == v.end()) it = v.insert(v.end(), s);
  *key = static_cast<uint32_t>(it - v.begin());
  return 0;
}
VX_ERROR FetchString(void* inst, uint32_t key, const char** s) {
  if (P(inst)->Fails("pfFetchString") || key >= P(inst)->strings.size()) return kFail;
  *s = P(inst)->strings[key].c_str();
  ++P(inst)->loans;
  return 0;
}
VX_ERROR ReturnString(void* inst, const char*) {
  if (P(inst)->Fails("pfReturnString")) return kFail;
  --P(inst)->loans;
  return 0;
}
VX_ERROR GetKey(void* inst, const char* s, uint32_t* key, uint32_t* found) {
  if (P(inst)->Fails("pfGetKey")) return kFail;
  auto& v = P(inst)->strings;
  auto it = std::find(v.begin(), v.end(), s);
  *found = it != v.end() ? 1u : 0u;
  // An unknown string is no error: found is 0 and key stays unwritten.
  if (*found) *key = static_cast<uint32_t>(it - v.begin());
  return 0;
}

}  // namespace

const VX_STRINGPOOL_INTERFACE& FakeStringPool::Interface() {
  static const VX_STRINGPOOL_INTERFACE itf = {Verify,      AddListener,  RemoveListener, AddString,
                                              FetchString, ReturnString, GetKey};
  return itf;
}

VX_STRINGPOOL_INTERFACE FakeStringPool::InterfaceWithout(int member) {
  VX_STRINGPOOL_INTERFACE itf = Interface();
  switch (member) {
    case 0: itf.pfVerifySignature = nullptr; break;
    case 1: itf.pfAddListener = nullptr; break;
    case 2: itf.pfRemoveListener = nullptr; break;
    case 3: itf.pfAddString = nullptr; break;
    case 4: itf.pfFetchString = nullptr; break;
    case 5: itf.pfReturnString = nullptr; break;
    default: itf.pfGetKey = nullptr; break;
  }
  return itf;
}

VX_ERROR FakeStringPool::Publish() {
  // Runs over a copy, so a listener may add or remove listeners during its notification without
  // upsetting the loop. The first error ends it.
  for (const Listener& l : std::vector<Listener>(listeners)) {
    VX_ERROR e = l.record.pfArchiveNotification(l.data, signature.c_str());
    if (e != 0) return e;
  }
  return 0;
}

uint32_t FakeStringPool::Count(const std::string& name) const {
  return static_cast<uint32_t>(std::count(calls.begin(), calls.end(), name));
}

bool FakeStringPool::Fails(const char* name) {
  calls.push_back(name);
  // The call is already logged here, so failAt counts from 1: with 3 the third call fails,
  // whichever it is, and 0 turns this off. failOn fails each call of that name.
  return (failAt != 0 && calls.size() == failAt) || failOn == name;
}

}  // namespace orvex
