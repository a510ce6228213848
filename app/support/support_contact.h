#pragma once
// Where people write for help: shown in the help window and used by the support mail.

inline constexpr char kSupportEmail[] = "support@ombrix.app";
