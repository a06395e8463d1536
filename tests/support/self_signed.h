// A self-signed certificate for 127.0.0.1 and its key, for HTTPS servers in tests: a
// client that verifies certificates refuses it.
#pragma once

namespace hv::test {

inline constexpr const char* kSelfSignedPem = R"(-----BEGIN CERTIFICATE-----
MIIBkTCCATagAwIBAgIUNyXehyCKAD6ERUUfJA+KwxS2cKUwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNTA1Mzg1NloYDzIxMjYxMTIx
MDUzODU2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQecuF7QS14W4dmruaNFPmRufKStR1wOO0+zxqjWXjc+Npt47yqt829
ZxmDbcf0UR0/nGAQAh0gT8yAY1KoiyEFo2QwYjAdBgNVHQ4EFgQU3EK8xe/EoPun
gCz4K/Lk31cmOOIwHwYDVR0jBBgwFoAU3EK8xe/EoPungCz4K/Lk31cmOOIwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0kAMEYC
IQCmz3m44CK2/VcPeUz8kofVaUKpMrFlw065SfOW0/WlLQIhAIXWqA0ihwlyXKuI
dKBo3V7abJq9XKSDV7VB3op1Umgx
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgmJxABUzP15aCyeui
rezccEovOpkfk4X8w/FmuCJqHmKhRANCAAQecuF7QS14W4dmruaNFPmRufKStR1w
OO0+zxqjWXjc+Npt47yqt829ZxmDbcf0UR0/nGAQAh0gT8yAY1KoiyEF
-----END PRIVATE KEY-----
)";

}  // namespace hv::test
