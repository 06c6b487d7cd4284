// Stream instructions (see stream_instructions.h).
#include "runtime/streams/stream_instructions.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "external_functions.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/referents.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/posix.h"
#include "system/support.h"
#include "vm/buffers.h"
#include "vm/domains.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

constexpr size_t kCopyBlock = 8192;

// The text written into the intermediate stream that the current output set
// names (a file name), the set popped and the stream freed.
std::string PopBufferText() {
    VHio_stream* s = VHio_CurrentIntermediateStream();
    VHVM_REQUIRE(VHio_moduleStreams, s != nullptr);
    VHio_PopOutputSet(2);
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    std::string text(s->attachment->byteCount, '\0');
    size_t count = 0;
    if (!text.empty()) VHvm_ReadBufferAt(buffer, &count, text.data(), text.size(), 0);
    text.resize(count);
    VHio_FreeStream(s);
    return text;
}

void CloseReadChannel(VHsys_channel* channel) {
    if (channel->close(channel) == 5) VHsys_FatalSystemError("Close file");
}

// LowerActivity and RaiseActivity: the activity word of the stream drops or rises by one when
// the operand names the current execution domain.
void opLowerActivity() {
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    if (static_cast<int32_t>(VHvm_ip[3].word) == VHvm_executionDomain) --s->activity;
}

void opRaiseActivity() {
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    if (static_cast<int32_t>(VHvm_ip[3].word) == VHvm_executionDomain) ++s->activity;
}

// FeedSgmlStream: the feed of #SGML: an idle stream is flushed, and when it holds text
// the run suspends so that the parser takes it. While #SGML stands for the
// buffer that gathers an external text entity's text, the parser takes the
// text when the entity's code ends: the run goes on.
int32_t opFeedSgmlStream() {
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    VHvm_ip += VHvm_lengthOf<VHop_FeedSgmlStream>;
    if (s->activity == 0) {
        VHio_FlushStream(s);
        if (s->attachment->byteCount != 0 && s->attachment->kind != VHio_attachBuffer)
            return VHvm_evSuspend;
    }
    return 1;
}

// BranchOnAttachment: target 2 for a stream whose contents stay in the program (none,
// buffer, markup parser), target 1 for a referent or a file; an external output by its
// library's answer.
int32_t opBranchOnAttachment() {
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    int32_t kind = s->attachment->kind;
    switch (kind) {
    case VHio_attachNone:
    case VHio_attachBuffer:
    case VHio_attachMarkupParser: VHvm_ip = VHvm_ip[4].target; break;
    case VHio_attachExternal:
        // An external output has a name when its library says so.
        VHvm_ip =
            s->attachment->destination != nullptr && VHxf_ExternalOutputHasName(s->attachment) != 0
                ? VHvm_ip[3].target
                : VHvm_ip[4].target;
        break;
    case VHio_attachReferent:
    case VHio_attachFile: VHvm_ip = VHvm_ip[3].target; break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
    return 1;
}

// PushStreamName: the name of what the stream item is attached to: its
// file, its referent, its external output or its markup parser; 6079 for a
// stream whose contents stay in the program.
int32_t opPushStreamName() {
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    VHio_attachment* a = s->attachment;
    switch (a != nullptr ? a->kind : VHio_attachNone) {
    case VHio_attachFile: {
        const char* name = static_cast<VHio_fileDestination*>(a->destination)->name;
        VHvm_PushTextCopy(name, static_cast<uint32_t>(std::strlen(name)));
        break;
    }
    case VHio_attachReferent: {
        const auto* r = static_cast<const VHio_referent*>(a->destination);
        VHvm_PushTextCopy(r->name, VHio_ReferentNameLength(r));
        break;
    }
    case VHio_attachExternal: {
        int32_t length = 0;
        char* name = a->destination != nullptr && VHxf_ExternalOutputHasName(a) != 0
                         ? VHxf_ExternalOutputName(a, &length)
                         : nullptr;
        if (name == nullptr) VHio_RaiseStreamError(VHerr_nameOfUnnamedStream, s);
        VHvm_PushTextCopy(name, static_cast<uint32_t>(length));
        std::free(name);
        break;
    }
    case VHio_attachMarkupParser: {
        // The parser of the active parse: the SGML kernel, or either parser
        // of XML documents. Before the translation's parse has started (at
        // the start of an UP-TRANSLATE) the text waits in the stream's
        // buffer and no parser has it yet.
        const VHmkp_parserDescription* d = VHmkp_CurrentParserDescription();
        if (d == nullptr) VHio_RaiseStreamError(VHerr_nameOfUnnamedStream, s);
        VHvm_PushTextCopy(d->languageName, static_cast<uint32_t>(std::strlen(d->languageName)));
        break;
    }
    default: VHio_RaiseStreamError(VHerr_nameOfUnnamedStream, s);
    }
    VHvm_ip += VHvm_lengthOf<VHop_PushStreamName>;
    return 1;
}

// BranchOnUnattachedCurrent: target 2 when the current outputs are the unattached #CURRENT-OUTPUT.
int32_t opBranchOnUnattachedCurrent() {
    VHio_outputSetNode* set = VHio_currentOutputSet;
    bool unattached = set != nullptr && set->stream != nullptr &&
                      set->stream->attachment->kind == VHio_attachUnattachedCurrent;
    VHvm_ip = unattached ? VHvm_ip[2].target : VHvm_ip[1].target;
    return 1;
}

// FileTest: the file test on the name written into the pushed intermediate
// stream: true when the file's information has every bit of the mask.
int32_t opFileTest() {
    uint32_t mask = VHvm_ip[1].word;
    std::string name = PopBufferText();
    bool holds = false;
    if (!name.empty() && name.find('\0') == std::string::npos) {
        uint32_t bits = 0;
        VHsys_GetFileInformation(name.c_str(), &bits);
        holds = (bits & mask) == mask;
    }
    VHvm_ip = holds ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

// OutputFile: the named file copied to the current outputs.
void opOutputFile() {
    bool binary = VHvm_ip[1].word == 13;
    bool unbuffered = VHvm_ip[2].word == 15;
    std::string name = PopBufferText();
    VHio_CopyFileToCurrentOutputs(name.c_str(), binary, unbuffered);
}

}  // namespace

void VHio_CopyFileToCurrentOutputs(const char* name, bool binary, bool unbuffered) {
    int32_t group = binary ? (unbuffered ? 2 : 1) : (unbuffered ? 3 : 0);
    VHsys_channel* channel = nullptr;
    int32_t answer =
        name[0] == 0 ? 2 : VHsys_OpenChannelByName(name, VHsys_kindFile, group * 3 + 1, &channel);
    if (answer == 2) VHio_RaiseFileException(VHerr_fileOpenForInput, name);
    if (answer != 1) VHsys_FatalSystemError("Open file");
    char* block = static_cast<char*>(VHmpa_Allocate(kCopyBlock));
    try {
        for (;;) {
            size_t count = 0;
            int32_t read = channel->read(channel, kCopyBlock, block, &count);
            if (read != 1) {
                if (read == 5) VHsys_FatalSystemError("Read file");
                VHio_RaiseFileException(VHerr_fileRead, name);
            }
            if (count != 0) VHio_WritePlainText(block, count);
            if (channel->endOfInput(channel) == 1 || count == 0) break;
        }
    } catch (...) {
        VHmpa_Free(block);
        CloseReadChannel(channel);
        throw;
    }
    VHmpa_Free(block);
    CloseReadChannel(channel);
}

void VHio_RegisterStreamInstructionHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_LowerActivity, opLowerActivity>(table);
    VHvm_SetStepping<VHop_RaiseActivity, opRaiseActivity>(table);
    table[VHop_FeedSgmlStream] = opFeedSgmlStream;
    table[VHop_BranchOnAttachment] = opBranchOnAttachment;
    table[VHop_PushStreamName] = opPushStreamName;
    table[VHop_BranchOnUnattachedCurrent] = opBranchOnUnattachedCurrent;
    table[VHop_FileTest] = opFileTest;
    VHvm_SetStepping<VHop_OutputFile, opOutputFile>(table);
}
