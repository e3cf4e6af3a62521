// Delivering one message to one SMTP server in one dialogue: implicit TLS, required STARTTLS or
// no encryption, login with PLAIN or LOGIN, sender, recipients, the message and QUIT.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "mail/message.h"

namespace blv::mail {

// Sends msg to the SMTP server host:port. port 0 takes the default of the security: "tls" 465
// (implicit TLS), "none" 25 (no encryption), anything else 587 with STARTTLS required. A
// non-empty user logs in with the password (PLAIN, else LOGIN), only over an encrypted connection
// or to the local machine. skipVerify turns off the check of the server certificate. timeout
// bounds the connect (0: 30 seconds); the whole dialogue ends 30 seconds after it at the latest,
// and a stop request ends it at once. Each step's failure has its own error text.
Result<void> SendSMTP(std::stop_token stop, const Message& msg, std::string_view host, int port,
                      std::string_view security, std::string_view user, std::string_view password, bool skipVerify,
                      std::chrono::milliseconds timeout);

}  // namespace blv::mail
