/*
 * Plays the main program for the library under test. A test adds arguments to a Host, and Call
 * passes the head of its call object to an entry point; the entry works through the function table
 * in that head, whose slots turn the handle back into its Object and reach the Host from there.
 * Slots report failure through the handle's failureIndicator and leave results in the Host's
 * fields, to be read after the call. Opaque values are shared by reference: whatever the Host
 * holds in shelves, as a result or as kept copies is released by its destructor.
 */
#include "libraries/database/tests/fake_host.h"

#include <cstring>
#include <map>

#include "libraries/database/tests/fake_interface.h"

namespace fakehost {

namespace {

// The cast works because head is the first member of Object, so handle and object have the same
// address; head must stay first.
Object* O(VHxf_apiHandle* h) { return reinterpret_cast<Object*>(h); }

// Clears the indicator as well as giving the result, so that a failure of an earlier call on the
// same handle does not linger.
int32_t Ok(VHxf_apiHandle* h, int32_t result = 1) {
    h->failureIndicator = 0;
    return result;
}

// Serves the slots that return a pointer: the caller sees null and finds the reason in the
// indicator.
template <class T>
T* Fail(VHxf_apiHandle* h, int code) {
    h->failureIndicator = code;
    return nullptr;
}

// Objects live behind unique_ptr because the library holds pointers to their heads: the owning
// vector may grow, or hand the object to another vector, without moving it. The second number of
// the head is the enum value plus one, so Source, which is 3, gets 4.
Object* NewObject(Host* host, Object::Type type, std::vector<std::unique_ptr<Object>>& owner) {
    owner.push_back(std::make_unique<Object>());
    Object* o = owner.back().get();
    o->head = {Table(), int(type) + 1, 0};
    o->type = type;
    o->host = host;
    return o;
}

// The source has its own copy of the text and its own reading place, so later changes to the shelf
// item do not reach it.
Object* NewSource(Host* host, const std::string& text) {
    Object* s = NewObject(host, Object::Source, host->sources);
    s->text = text;
    return s;
}

// Items count from 1, while the vector counts from 0, hence the item - 1 in the slots below. An
// empty shelf has no valid item.
bool ValidItem(Object* s, int item) { return item >= 1 && item <= int(s->items.size()); }

// The strings come from a raw ::operator new of a computed size, so they must go back through
// ::operator delete and not through a typed delete.
struct FreeCounted {
    void operator()(ZQXF_CountedString* s) const { ::operator delete(s); }
};
// Keyed by content: asking twice for the same bytes gives the same pointer. The map is shared by
// all hosts and keeps its strings until the process ends, so a pointer once given out stays usable
// across calls.
std::map<std::string, std::unique_ptr<ZQXF_CountedString, FreeCounted>> temporaries;

VHxf_interfaceTable MakeTable() {
    // Starting from the refusing table means that a slot not replaced below fails with an
    // indicator instead of being a null pointer.
    VHxf_interfaceTable t = fake::RefusingTable();
    t.IsVersionCompatible = [](VHxf_apiHandle* h, int32_t v) -> int32_t {
        return Ok(h, v < ZQXF_API_VERSION_LIMIT);
    };
    t.TemporaryString = [](VHxf_apiHandle* h, int32_t n, const char* bytes) -> ZQXF_CountedString* {
        std::string key(bytes, size_t(n));
        auto& s = temporaries[key];
        if (s == nullptr) {
            // Room for the four bytes of the length, the n bytes and one more: 8 bytes for n = 3.
            // The bytes themselves go directly behind the struct.
            s.reset(
                static_cast<ZQXF_CountedString*>(::operator new(sizeof(int32_t) + size_t(n) + 1)));
            s->length = n;
            std::memcpy(s.get() + 1, bytes, size_t(n));
        }
        Ok(h);
        return s.get();
    };
    t.ArgumentInfo = [](VHxf_apiHandle* h, int32_t position) -> ZQXF_ArgumentInfo_type* {
        Object* a = O(h)->host->Argument(position);
        if (a == nullptr) return Fail<ZQXF_ArgumentInfo_type>(h, ZQXF_fi_UnknownArgument);
        Ok(h);
        return &a->head;  // argument information and shelf share one object
    };
    t.ArgumentObjectType = [](VHxf_apiHandle* h) -> int32_t { return Ok(h, O(h)->objectType); };
    // Shared lookup of the typed argument slots. The type is checked before given, so an argument
    // left out by Missing still needs the right objectType to be reported as not specified; a
    // wrong type or an unknown position gives 68.
    auto argument = [](VHxf_apiHandle* h, int32_t position, int type) -> VHxf_apiHandle* {
        Object* a = O(h)->host->Argument(position);
        if (a == nullptr || a->objectType != type) return Fail<VHxf_apiHandle>(h, 68);
        if (!a->given) return Fail<VHxf_apiHandle>(h, ZQXF_fi_OptionalArgumentNotSpecified);
        Ok(h);
        return &a->head;
    };
    // The slots are plain function pointers, to which only lambdas without captures convert. A
    // static local can be used in them without being captured.
    static decltype(argument) find = argument;
    t.CounterArgument = [](VHxf_apiHandle* h, int32_t p) { return find(h, p, 1); };
    t.StreamArgument = [](VHxf_apiHandle* h, int32_t p) { return find(h, p, 3); };
    t.OpaqueArgument = [](VHxf_apiHandle* h, int32_t p) { return find(h, p, 4); };
    t.TypeOfReturnValue = [](VHxf_apiHandle* h) -> int32_t {
        return Ok(h, O(h)->host->returnType);
    };
    t.SetSwitchReturnValue = [](VHxf_apiHandle* h, int32_t v) -> int32_t {
        // The result setters compare the type announced to Call with their own, here 3, and refuse
        // with an indicator when the entry sets another kind of result.
        if (O(h)->host->returnType != 3) return h->failureIndicator = 12, 0;
        O(h)->host->switchValue = v;
        return Ok(h);
    };
    t.WriteToStreamReturnValue = [](VHxf_apiHandle* h, int32_t n, const char* bytes) -> int32_t {
        if (O(h)->host->returnType != 4) return h->failureIndicator = 11, 0;
        // Assigns rather than appends, so a second write replaces the first.
        O(h)->host->stream.assign(bytes, size_t(n));
        return Ok(h);
    };
    t.InitOpaqueHeader = [](VHxf_apiHandle* h, ZQ_ZqxHeader_t* header, int32_t version,
                            ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                            ZQXF_DisplayFunction_type* display) -> int32_t {
        *header = {version, copy, release, display};
        return Ok(h);
    };
    t.SetOpaqueReturnValue = [](VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) -> int32_t {
        Host* host = O(h)->host;
        if (host->returnType != 5) return h->failureIndicator = 66, 0;
        // The host takes over the caller's reference without copying it, so the one it held before
        // has to be released first.
        if (host->opaque != nullptr) host->Release(host->opaque);
        host->opaque = value;
        return Ok(h);
    };
    t.ThrowExternalException = [](VHxf_apiHandle* h, const char* identity, int32_t il,
                                  const char* message, int32_t ml) -> int32_t {
        Host* host = O(h)->host;
        // Counts the throws, while identity and message keep only the latest. Both texts come with
        // their lengths and need no terminator.
        ++host->threw;
        host->identity.assign(identity, size_t(il));
        host->message.assign(message, size_t(ml));
        return Ok(h);
    };
    // Shelves.
    t.NumberOf = [](VHxf_apiHandle* h) -> int32_t { return Ok(h, int32_t(O(h)->items.size())); };
    // The default item is the last one: 3 on a shelf of three. An empty shelf has none and fails.
    t.DefaultItem = [](VHxf_apiHandle* h) -> int32_t {
        if (O(h)->items.empty()) return h->failureIndicator = 1, 0;
        return Ok(h, int32_t(O(h)->items.size()));
    };
    t.Clear = [](VHxf_apiHandle* h) -> int32_t {
        // Item holds a bare pointer and has no destructor, so the values must be released before
        // the vector drops them.
        for (Item& i : O(h)->items)
            if (i.opaque != nullptr) O(h)->host->Release(i.opaque);
        O(h)->items.clear();
        return Ok(h);
    };
    t.InsertAfter = [](VHxf_apiHandle* h, int32_t item) -> int32_t {
        Object* s = O(h);
        // Item 0 is allowed here and puts the new item in front. With items A and B, inserting
        // after 1 gives A, new, B, and B becomes item 3.
        if (item < 0 || item > int(s->items.size())) return h->failureIndicator = 3, 0;
        s->items.insert(s->items.begin() + item, Item{});
        return Ok(h);
    };
    t.SetKey = [](VHxf_apiHandle* h, int32_t item, const ZQXF_CountedString* key) -> int32_t {
        if (!ValidItem(O(h), item)) return h->failureIndicator = 3, 0;
        O(h)->items[size_t(item - 1)].key.assign(ZQXF_CountedBytes(key), size_t(key->length));
        return Ok(h);
    };
    t.KeyOfItem = [](VHxf_apiHandle* h, int32_t item) -> ZQXF_Source_type* {
        if (!ValidItem(O(h), item)) return Fail<ZQXF_Source_type>(h, 3);
        // An item without a key has its own indicator, 18, so that it can be told from an item
        // number out of range, 3.
        if (O(h)->items[size_t(item - 1)].key.empty()) return Fail<ZQXF_Source_type>(h, 18);
        Ok(h);
        return &NewSource(O(h)->host, O(h)->items[size_t(item - 1)].key)->head;
    };
    t.ItemNumberOfKey = [](VHxf_apiHandle* h, const ZQXF_CountedString* key) -> int32_t {
        std::string k(ZQXF_CountedBytes(key), size_t(key->length));
        for (size_t i = 0; i < O(h)->items.size(); ++i)
            if (O(h)->items[i].key == k) return Ok(h, int32_t(i + 1));
        return h->failureIndicator = 8, 0;
    };
    t.CounterValue = [](VHxf_apiHandle* h, int32_t item) -> int32_t {
        if (!ValidItem(O(h), item)) return h->failureIndicator = 3, 0;
        return Ok(h, O(h)->items[size_t(item - 1)].counter);
    };
    t.StreamState = [](VHxf_apiHandle* h, int32_t item) -> int32_t {
        if (!ValidItem(O(h), item)) return h->failureIndicator = 3, 0;
        return Ok(h, O(h)->items[size_t(item - 1)].attached ? 3 : 1);
    };
    t.StreamLength = [](VHxf_apiHandle* h, int32_t item) -> int32_t {
        if (!ValidItem(O(h), item)) return h->failureIndicator = 3, 0;
        // Text that is not attached is refused, both here and when its source is asked for, so an
        // attached empty text, of length 0, stays distinct from it.
        if (!O(h)->items[size_t(item - 1)].attached) return h->failureIndicator = 30, 0;
        return Ok(h, int32_t(O(h)->items[size_t(item - 1)].text.size()));
    };
    t.SourceOfStreamItem = [](VHxf_apiHandle* h, int32_t item) -> ZQXF_Source_type* {
        if (!ValidItem(O(h), item)) return Fail<ZQXF_Source_type>(h, 3);
        if (!O(h)->items[size_t(item - 1)].attached) return Fail<ZQXF_Source_type>(h, 30);
        Ok(h);
        return &NewSource(O(h)->host, O(h)->items[size_t(item - 1)].text)->head;
    };
    t.SetOpaqueItem = [](VHxf_apiHandle* h, int32_t item, ZQ_ZqxHeader_t* value) -> int32_t {
        if (!ValidItem(O(h), item)) return h->failureIndicator = 3, 0;
        Item& i = O(h)->items[size_t(item - 1)];
        // As with the return value, the shelf takes over the reference given and releases the one
        // it replaces.
        if (i.opaque != nullptr) O(h)->host->Release(i.opaque);
        i.opaque = value;
        return Ok(h);
    };
    t.GetOpaqueItemReference = [](VHxf_apiHandle* h, int32_t item) -> ZQ_ZqxHeader_t* {
        if (!ValidItem(O(h), item)) return Fail<ZQ_ZqxHeader_t>(h, 3);
        Ok(h);
        // No copy is made: the shelf still owns the value, and whoever wants to hold it longer has
        // to copy it.
        return O(h)->items[size_t(item - 1)].opaque;
    };
    // Sources.
    t.SourceAtEnd = [](VHxf_apiHandle* h) -> int32_t {
        return Ok(h, O(h)->at >= O(h)->text.size());
    };
    t.CloseSource = [](VHxf_apiHandle* h) -> int32_t { return Ok(h); };
    t.SourceInitialLength = [](VHxf_apiHandle* h) -> int32_t {
        // Counts from the reading place: a text of 10 characters of which 4 have been read gives
        // 6.
        return Ok(h, int32_t(O(h)->text.size() - O(h)->at));
    };
    t.SourceRead = [](VHxf_apiHandle* h, int32_t size, char* buffer) -> int32_t {
        Object* s = O(h);
        // Cuts the request to what is left. Ten characters read in fours give 4, 4, 2 and then 0.
        size_t n = std::min(size_t(size), s->text.size() - s->at);
        std::memcpy(buffer, s->text.data() + s->at, n);
        s->at += n;
        return Ok(h, int32_t(n));
    };
    // External sources.
    t.CreateExternalSource = [](VHxf_apiHandle* h) -> ZQXF_ExternalSource_type* {
        if (O(h)->host->returnType != 7) return Fail<ZQXF_ExternalSource_type>(h, 56);
        Ok(h);
        Object* s = NewObject(O(h)->host, Object::ExternalSource, O(h)->host->sources);
        return &s->head;
    };
    t.SourceQueryHandle = [](VHxf_apiHandle* h) -> ZQXF_SourceQuery_type* {
        Ok(h);
        return &NewObject(O(h)->host, Object::Query, O(h)->host->sources)->head;
    };
    t.IsBinaryMode = [](VHxf_apiHandle* h) -> int32_t { return Ok(h, 0); };
    t.IsUnbuffered = [](VHxf_apiHandle* h) -> int32_t { return Ok(h, 0); };
    t.SetExternalSourceReturnValue = [](VHxf_apiHandle* h, ZQXF_ExternalSource_type* s) -> int32_t {
        // Only the pointer is stored. Reading starts in ReadSource, after the entry has returned,
        // so the library's user data must live until its terminate function is called.
        O(h)->host->externalSource = O(s);
        return Ok(h);
    };
    t.SetSourceUserInfo = [](VHxf_apiHandle* h, void* data) -> int32_t {
        O(h)->userData = data;
        return Ok(h);
    };
    t.SetSourceReadFunction = [](VHxf_apiHandle* h, ZQXF_SourceReadFunction_type* f) -> int32_t {
        O(h)->read = f;
        return Ok(h);
    };
    t.SetSourceTerminateFunction = [](VHxf_apiHandle* h,
                                      ZQXF_SourceTerminateFunction_type* f) -> int32_t {
        O(h)->terminate = f;
        return Ok(h);
    };
    // Nothing to free: the object belongs to host->sources and goes with the host.
    t.ReleaseExternalSource = [](VHxf_apiHandle* h) -> int32_t { return Ok(h); };
    return t;
}

}  // namespace

const VHxf_interfaceTable* Table() {
    // Built once, at first use, and shared by the heads of all objects.
    static const VHxf_interfaceTable table = MakeTable();
    return &table;
}

// The call and the environment are members and do not pass through NewObject, so they are filled
// in here. Both point back to this host, which must therefore stay at its address.
Host::Host() {
    call.head = {Table(), 2, 0};
    call.type = Object::Call;
    call.host = this;
    environment.head = {Table(), 10, 0};
    environment.type = Object::Environment;
    environment.host = this;
}

// Runs before the members are destroyed, which matters because each release call is given the
// environment's handle. Arguments that were added but not used in a call are covered too.
Host::~Host() {
    for (auto& a : arguments)
        for (Item& i : a->items)
            if (i.opaque != nullptr) Release(i.opaque);
    for (auto& a : spent)
        for (Item& i : a->items)
            if (i.opaque != nullptr) Release(i.opaque);
    if (opaque != nullptr) Release(opaque);
    for (ZQ_ZqxHeader_t* k : kept) Release(k);
}

// The value's own subfunction does the work. The pointer is followed without a check, so callers
// test for null first.
void Host::Release(ZQ_ZqxHeader_t* value) { value->release(&environment.head, value); }
ZQ_ZqxHeader_t* Host::Copy(ZQ_ZqxHeader_t* value) { return value->copy(&environment.head, value); }

ZQ_ZqxHeader_t* Host::Keep(ZQ_ZqxHeader_t* value) {
    // Takes a reference of its own, so the result stays usable when the host's own reference is
    // replaced by a later call. The value must not be null.
    kept.push_back(Copy(value));
    return kept.back();
}

// The first argument added at a position wins; null means that nothing was added there.
Object* Host::Argument(int position) {
    for (auto& a : arguments)
        if (a->position == position) return a.get();
    return nullptr;
}

Object& Host::Stream(int position, std::vector<std::pair<std::string, std::string>> items) {
    Object* a = NewObject(this, Object::Shelf, arguments);
    a->position = position;
    a->objectType = 3;
    for (auto& [key, text] : items) a->items.push_back(Item{key, text});
    return *a;
}

Object& Host::Counter(int position, std::vector<int> values) {
    Object* a = NewObject(this, Object::Shelf, arguments);
    a->position = position;
    a->objectType = 1;
    for (int v : values) {
        Item i;
        i.counter = v;
        a->items.push_back(i);
    }
    return *a;
}

Object& Host::Opaque(int position, std::vector<ZQ_ZqxHeader_t*> values) {
    Object* a = NewObject(this, Object::Shelf, arguments);
    a->position = position;
    a->objectType = 4;
    for (ZQ_ZqxHeader_t* v : values) {
        Item i;
        // The shelf gets its own reference, and the caller's stays with the caller.
        i.opaque = v != nullptr ? Copy(v) : nullptr;
        a->items.push_back(i);
    }
    return *a;
}

// Leaves a shelf marked as not given. This differs from adding nothing at the position, which the
// library sees as a wrong argument instead of an omitted one.
void Host::Missing(int position, int objectType) {
    Object* a = NewObject(this, Object::Shelf, arguments);
    a->position = position;
    a->objectType = objectType;
    a->given = false;
}

// Clears the throw record and the external source, but stream, switchValue and opaque keep the
// values of an earlier call until an entry sets them again.
void Host::Call(void (*entry)(ZQXF_ExternalFunction_type*), int type) {
    returnType = type;
    threw = 0;
    identity.clear();
    message.clear();
    externalSource = nullptr;
    call.head.failureIndicator = 0;
    entry(&call.head);
    // Moved, not destroyed: the references returned by Stream, Counter and Opaque stay valid, so a
    // test can read output shelves after the call. Emptying arguments lets the next call number
    // its positions from 1 again.
    for (auto& a : arguments) spent.push_back(std::move(a));
    arguments.clear();
}

// Gives an empty string when the last call returned no external source. A count of zero or less
// ends the loop, so a failing read looks like the end and the caller must check threw. The source
// is terminated once and then forgotten, so a second read also gives an empty string.
std::string Host::ReadSource(int piece) {
    std::string out;
    if (externalSource == nullptr) return out;
    std::vector<char> buffer(size_t(piece) + 1);
    for (;;) {
        int32_t count = 0;
        externalSource->read(&environment.head, externalSource->userData, piece, buffer.data(),
                             &count);
        if (count <= 0) break;
        out.append(buffer.data(), size_t(count));
    }
    externalSource->terminate(&environment.head, externalSource->userData);
    externalSource = nullptr;
    return out;
}

}  // namespace fakehost
