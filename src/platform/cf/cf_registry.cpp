#include "platform/cf/cf_registry.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/cf/stand_in.h"

namespace kx20::platform {
namespace {

struct Entry {
  std::unique_ptr<CFObject> owned;  // empty for immortal objects owned elsewhere
  const CFObject* object = nullptr;
  CFIndex retainCount = 1;
  bool immortal = false;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Objects still alive at exit were leaked by their owners; destroying them
  // now, in no particular order, would release references into objects
  // already gone. Leave them to the end of the process.
  ~Registry() {
    for (auto& [key, entry] : entries_) {
      if (!entry.immortal) {
        static_cast<void>(entry.owned.release());
      }
    }
  }

  std::mutex mutex;

  Entry* find(CFTypeRef ref) {
    const auto found = entries_.find(ref);
    return found == entries_.end() ? nullptr : &found->second;
  }
  void insert(Entry entry) {
    const void* key = dynamic_cast<const void*>(entry.object);
    if (!entry.immortal) {
      ++mortalCount_;
    }
    entries_.emplace(key, std::move(entry));
  }
  std::unique_ptr<CFObject> erase(CFTypeRef ref) {
    const auto found = entries_.find(ref);
    std::unique_ptr<CFObject> owned = std::move(found->second.owned);
    if (!found->second.immortal) {
      --mortalCount_;
    }
    entries_.erase(found);
    return owned;
  }
  std::size_t mortalCount() const { return mortalCount_; }
  std::map<std::string, const CFObject*, std::less<>>& constants() { return constants_; }

 private:
  std::unordered_map<const void*, Entry> entries_;
  std::map<std::string, const CFObject*, std::less<>> constants_;
  std::size_t mortalCount_ = 0;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

Entry& liveEntry(Registry& objects, CFTypeRef ref, const char* function) {
  if (ref == nullptr) {
    misuse(function, "null reference");
  }
  Entry* const entry = objects.find(ref);
  if (entry == nullptr) {
    misuse(function, "reference to an object that is not alive");
  }
  return *entry;
}

}  // namespace

void misuse(const char* function, const char* what) {
  std::fprintf(stderr, "%s: %s\n", function, what);
  std::abort();
}

const CFObject* adoptObject(std::unique_ptr<CFObject> object) {
  Registry& objects = registry();
  const CFObject* const adopted = object.get();
  const std::lock_guard lock(objects.mutex);
  objects.insert(Entry{std::move(object), adopted, 1, false});
  return adopted;
}

const CFObject& liveObject(CFTypeRef ref, const char* function) {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  return *liveEntry(objects, ref, function).object;
}

void retainObject(CFTypeRef ref) {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  Entry& entry = liveEntry(objects, ref, "CFRetain");
  if (!entry.immortal) {
    ++entry.retainCount;
  }
}

void releaseObject(CFTypeRef ref) {
  Registry& objects = registry();
  std::unique_ptr<CFObject> last;
  {
    const std::lock_guard lock(objects.mutex);
    Entry& entry = liveEntry(objects, ref, "CFRelease");
    if (entry.immortal || --entry.retainCount > 0) {
      return;
    }
    last = objects.erase(ref);
  }
  // Destroyed outside the lock: the destructor releases what the object held.
  last.reset();
}

CFIndex retainCountOf(CFTypeRef ref) {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  const Entry& entry = liveEntry(objects, ref, "CFGetRetainCount");
  return entry.immortal ? std::numeric_limits<CFIndex>::max() : entry.retainCount;
}

bool retainIfAlive(CFTypeRef ref) {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  Entry* const entry = objects.find(ref);
  if (entry == nullptr) {
    return false;
  }
  if (!entry->immortal) {
    ++entry->retainCount;
  }
  return true;
}

void addImmortal(const CFObject* object) {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  objects.insert(Entry{nullptr, object, 1, true});
}

void removeImmortal(const CFObject* object) {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  static_cast<void>(objects.erase(dynamic_cast<const void*>(object)));
}

const CFObject& constantObject(std::string_view key, const std::function<std::unique_ptr<CFObject>()>& make) {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  auto& constants = objects.constants();
  if (const auto found = constants.find(key); found != constants.end()) {
    return *found->second;
  }
  std::unique_ptr<CFObject> made = make();
  const CFObject* const constant = made.get();
  objects.insert(Entry{std::move(made), constant, 1, true});
  constants.emplace(std::string(key), constant);
  return *constant;
}

std::size_t liveObjectCount() {
  Registry& objects = registry();
  const std::lock_guard lock(objects.mutex);
  return objects.mortalCount();
}

}  // namespace kx20::platform
