// Texts that a translation may replace; every other message is fixed at its place of use.
#pragma once

namespace kestrovane::resources {

inline constexpr const char* SSocketError = "Socket error";
inline constexpr const char* SConnexionError = "Connexion error";

}  // namespace kestrovane::resources
