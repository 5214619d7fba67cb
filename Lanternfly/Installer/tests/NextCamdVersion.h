// Forced into the second test build of lanternfly-camd: another version text.
#undef LF_CAMD_BUNDLE_VERSION
#define LF_CAMD_BUNDLE_VERSION "1000002"
