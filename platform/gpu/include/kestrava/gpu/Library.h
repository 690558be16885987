// A kernel module: a shared library loaded with dlopen whose kernels are found by name.
#pragma once

#include "kestrava/gpu/Kernel.h"
#include "kestrava/gpu/Types.h"

#include <memory>
#include <string>
#include <string_view>

namespace kestrava::gpu {

// One kernel of a module. It keeps the module loaded while it (or a pipeline made from it) lives.
// A Function can also wrap a kernel linked into the program: Function(name, entry).
class Function {
public:
    Function() = default; // null
    Function(std::string name, KernelFunction entry, std::shared_ptr<const void> module = nullptr)
        : m_name(std::move(name)), m_entry(entry), m_module(std::move(module)) {}
    explicit operator bool() const { return m_entry != nullptr; }

    const std::string& name() const { return m_name; }
    KernelFunction entry() const { return m_entry; }
    const std::shared_ptr<const void>& module() const { return m_module; }

private:
    std::string m_name;
    KernelFunction m_entry = nullptr;
    std::shared_ptr<const void> m_module;
};

class Library {
public:
    Library() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    // The kernel exported under `name` (an extern "C" symbol); throws Error when it is missing.
    Function function(std::string_view name) const;
    const std::string& path() const;

    explicit Library(std::shared_ptr<detail::LibraryState> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<detail::LibraryState> m_state;
};

} // namespace kestrava::gpu
