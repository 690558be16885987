/*
 * Keeps Embree's last error text per thread and attaches it to the error thrown when a device's
 * error code is set.
 */
#include "Embree.h"

#include "kestrava/gpu/Error.h"

#include <string>

namespace kestrava::gpu::detail {

namespace {

thread_local std::string t_lastMessage;

void onEmbreeError(void*, RTCError, const char* message) { t_lastMessage = message ? message : ""; }

} // namespace

void installErrorCallback(RTCDevice device) { rtcSetDeviceErrorFunction(device, onEmbreeError, nullptr); }

void checkEmbree(RTCDevice device, const char* what) {
    const RTCError code = rtcGetDeviceError(device);
    if (code == RTC_ERROR_NONE) return;
    std::string message = std::string("Embree: ") + what + " failed";
    if (!t_lastMessage.empty()) message += ": " + t_lastMessage;
    // Cleared so that a later error without text does not carry this one's.
    t_lastMessage.clear();
    throw Error(message);
}

} // namespace kestrava::gpu::detail
