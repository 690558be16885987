// Builds the test folder's precompiled header (TestPrecompiled.h); its programs reuse it.
