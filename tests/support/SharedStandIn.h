// Stand-ins that every test of a widget-test program shares: started at the first use and stopped
// when the program's tests end, before its application goes, so that their process and folder do
// not outlive the program.
#pragma once

#include "GuiTestApplication.h" // set up before, so torn down after

#include "testsupport/StandIn.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace kestrava::test {

class SharedStandIn : public ::testing::Environment {
public:
    explicit SharedStandIn(std::function<std::unique_ptr<testing::StandIn>()> start) : m_start(std::move(start)) {}

    testing::StandIn& get() {
        if (!m_standIn) m_standIn = m_start();
        return *m_standIn;
    }
    void TearDown() override { m_standIn.reset(); }

    // Registers one with GoogleTest, which owns it.
    static SharedStandIn& add(std::function<std::unique_ptr<testing::StandIn>()> start) {
        return *static_cast<SharedStandIn*>(::testing::AddGlobalTestEnvironment(new SharedStandIn(std::move(start))));
    }

private:
    std::function<std::unique_ptr<testing::StandIn>()> m_start;
    std::unique_ptr<testing::StandIn> m_standIn;
};

} // namespace kestrava::test
