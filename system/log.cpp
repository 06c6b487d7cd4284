// The log channel: a logger on standard error or on a file, which wraps
// diagnostic and message texts at 72 columns and makes unprintable bytes
// visible, so that the log stays a readable text file whatever a program or a
// document puts into a message.
#include "system/log.h"

#include "system/channels.h"
#include "system/chartables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

VHsys_logger* currentLogger = nullptr;

// Text written while the log is held (VHsys_HoldLog), already laid out.
bool holding = false;
std::string heldText;

// The printable characters of the log: the printable characters of the
// character tables (letters, digits, blank, tab and the ASCII punctuation)
// and the line-end and form-feed characters. Every other byte value,
// including 128 to 255, is written as "%N#".
bool isLogPrintable(unsigned char c) {
    return VHsys_IsPrintable(c) || c == '\n' || c == '\r' || c == '\f';
}

int32_t writeToChannel(VHsys_logger* logger, const char* data, size_t length) {
    if (holding) {
        heldText.append(data, length);
        return 1;
    }
    if (logger == nullptr || logger->channel == nullptr) return 0;
    if (length == 0) return 1;
    return logger->channel->write(logger->channel, length, data) == 1 ? 1 : 0;
}

int32_t channelLoggerWrite(VHsys_logger* logger, const char* text, size_t length, uint32_t,
                           const char*, size_t, int32_t kind) {
    if (kind == VHsys_logPlain) return writeToChannel(logger, text, length);
    char* work = static_cast<char*>(std::malloc(7 * length + 2));
    if (work == nullptr) return 0;
    size_t n = VHsys_FormatLogText(text, length, kind, work);
    int32_t result = writeToChannel(logger, work, n);
    std::free(work);
    return result;
}

int32_t channelLoggerClose(VHsys_logger** slot) {
    if (slot == nullptr || *slot == nullptr) return 0;
    VHsys_logger* logger = *slot;
    int32_t result = 1;
    if (logger->ownsChannel && logger->channel != nullptr)
        result = logger->channel->close(logger->channel) == 1 ? 1 : 0;
    std::free(logger);
    *slot = nullptr;
    return result;
}

// Makes a logger on an opened channel and puts it in place of the current one.
int32_t installLogger(VHsys_channel* channel, int32_t ownsChannel) {
    auto* logger = static_cast<VHsys_logger*>(std::malloc(sizeof(VHsys_logger)));
    if (logger == nullptr) {
        if (ownsChannel) channel->close(channel);
        return 0;
    }
    logger->write = channelLoggerWrite;
    logger->close = channelLoggerClose;
    logger->channel = channel;
    logger->ownsChannel = ownsChannel;
    if (currentLogger != nullptr) currentLogger->close(&currentLogger);
    currentLogger = logger;
    return 1;
}

}  // namespace

size_t VHsys_FormatLogText(const char* text, size_t length, int32_t kind, char* out) {
    size_t n = 0;  // bytes written to out
    size_t column = 0;  // C: columns on the current line
    size_t lastBlank = 0;  // B: position in out of the last blank or tab on the line
    bool haveBlank = false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t') {
            out[n] = static_cast<char>(c);
            if (column < VHsys_logLineWidth || !haveBlank) {
                ++column;
            } else {
                size_t at = column == VHsys_logLineWidth ? n : lastBlank;
                out[at] = '\n';
                column = n - at;
            }
            lastBlank = n;
            haveBlank = true;
            ++n;
        } else if (c == '\n') {
            if (column > VHsys_logLineWidth && haveBlank) out[lastBlank] = '\n';
            out[n++] = '\n';
            column = 0;
            haveBlank = false;
        } else if (!isLogPrintable(c)) {
            int w = std::snprintf(out + n, 6, "%%%d#", c);
            n += static_cast<size_t>(w);
            column += static_cast<size_t>(w);
        } else {
            out[n++] = static_cast<char>(c);
            ++column;
        }
    }
    if (kind == VHsys_logMessage) out[n++] = '\n';
    return n;
}

int32_t VHsys_OpenLog(int32_t standardChannel) {
    VHsys_channel* channel = nullptr;
    if (VHsys_OpenChannelByName("", standardChannel, VHsys_modeTextUnbufferedWrite, &channel) != 1)
        return 0;
    // The standard channel record belongs to the system shut-down.
    return installLogger(channel, 0);
}

int32_t VHsys_OpenLogFile(const char* name, int32_t append) {
    VHsys_channel* channel = nullptr;
    int32_t mode = append ? VHsys_modeTextUnbufferedAppend : VHsys_modeTextUnbufferedWrite;
    if (VHsys_OpenChannelByName(name, VHsys_kindFile, mode, &channel) != 1) return 0;
    return installLogger(channel, 1);
}

int32_t VHsys_LogWrite(const char* text, size_t length, uint32_t severity, const char* tag,
                       size_t tagLength, int32_t kind) {
    if (currentLogger == nullptr) return 0;
    return currentLogger->write(currentLogger, text, length, severity, tag, tagLength, kind);
}

int32_t VHsys_CloseLog() {
    if (currentLogger == nullptr) return 0;
    return currentLogger->close(&currentLogger);
}

VHsys_logger** VHsys_LoggerSlot() { return &currentLogger; }

void VHsys_HoldLog() { holding = true; }

int32_t VHsys_ReleaseHeldLog() {
    holding = false;
    std::string text;
    text.swap(heldText);
    if (text.empty()) return 1;
    return writeToChannel(currentLogger, text.data(), text.size());
}
