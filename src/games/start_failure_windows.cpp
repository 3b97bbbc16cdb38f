// Windows ends a program that failed to load or crashed with an NTSTATUS value as its exit code.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "games/start_failure.h"

namespace kivora::games::system_codes {
namespace {

// Pairs an exit code with its explanation. text views one of the constant strings, which last for
// the whole program, so known_failure can copy from it at any time.
struct KnownCode {
  std::uint32_t code;
  std::string_view text;
};

// Explanations shared by several codes below. For example, a module that is not found gives the
// same sentence whether it was loaded at start or delay-loaded.
constexpr std::string_view missing_library =
    "Il manque sur cet ordinateur une bibliothèque (DLL) dont le jeu a besoin. Installez le "
    "redistribuable Visual C++ (ou DirectX, ou .NET) que le créateur indique sur la page du jeu, "
    "puis réessayez.";
constexpr std::string_view old_library =
    "Une bibliothèque (DLL) de cet ordinateur est trop ancienne pour le jeu. Installez la dernière "
    "version du redistribuable Visual C++ (ou de DirectX) que le créateur indique, puis réessayez.";
constexpr std::string_view internal_error =
    "Le jeu s’est arrêté sur une erreur interne dès son démarrage. Réinstallez-le, puis "
    "réessayez ; si l’erreur persiste, signalez-la au créateur.";
constexpr std::string_view no_memory =
    "La mémoire manque pour démarrer le jeu. Fermez d’autres programmes, puis réessayez.";
constexpr std::string_view missing_runtime =
    "Le runtime .NET dont le jeu a besoin n’est pas installé. Installez la version que le "
    "créateur indique sur la page du jeu, puis réessayez.";

// The table known_failure searches from the front. Each code appears in it once, so the order of
// the lines never changes the answer. A code not listed falls back to the generic sentence that
// shows code_text.
constexpr std::array known_codes = {
    KnownCode{0xC0000135, missing_library},  // STATUS_DLL_NOT_FOUND
    KnownCode{0xC06D007E, missing_library},  // a delay-loaded module not found
    KnownCode{0xC0000139, old_library},      // STATUS_ENTRYPOINT_NOT_FOUND
    KnownCode{0xC06D007F, old_library},      // a delay-loaded procedure not found
    KnownCode{0xC000007B,                    // STATUS_INVALID_IMAGE_FORMAT
              "Le jeu mêle des programmes 32 bits et 64 bits : l’une de ses bibliothèques n’est "
              "pas faite pour l’architecture de cet ordinateur. Installez les deux versions (x86 et "
              "x64) du redistribuable Visual C++, puis réessayez ; sinon, signalez-le au "
              "créateur."},
    KnownCode{0xC0000005,  // STATUS_ACCESS_VIOLATION
              "Le jeu a planté dès son démarrage (violation d’accès). Mettez à jour le pilote de "
              "votre carte graphique, puis réessayez ; si l’erreur persiste, signalez-la au "
              "créateur."},
    KnownCode{0xC000001D,  // STATUS_ILLEGAL_INSTRUCTION
              "Le jeu demande au processeur des instructions qu’il ne connaît pas (AVX, par "
              "exemple) : il ne peut pas fonctionner sur cet ordinateur. Signalez-le au "
              "créateur."},
    KnownCode{0xC0000142,  // STATUS_DLL_INIT_FAILED
              "Une bibliothèque du jeu n’a pas pu démarrer. Redémarrez l’ordinateur, puis "
              "réessayez ; si l’erreur persiste, réinstallez le redistribuable Visual C++ que le "
              "créateur indique."},
    KnownCode{0xC0000022,  // STATUS_ACCESS_DENIED
              "Windows a refusé au jeu l’accès à l’un de ses fichiers. Vérifiez que votre "
              "antivirus ne le bloque pas, puis réessayez."},
    KnownCode{0xC0000409, internal_error},  // STATUS_STACK_BUFFER_OVERRUN, fail-fast
    KnownCode{0xC0000374, internal_error},  // STATUS_HEAP_CORRUPTION
    KnownCode{0xC00000FD, internal_error},  // STATUS_STACK_OVERFLOW
    KnownCode{0xC0000017, no_memory},       // STATUS_NO_MEMORY
    KnownCode{0xC000012D, no_memory},       // STATUS_COMMITMENT_LIMIT
    KnownCode{0xE0434352,                   // an exception of the .NET runtime
              "Le jeu (.NET) s’est arrêté sur une erreur dès son démarrage. Installez le runtime "
              ".NET que le créateur indique, puis réessayez ; si l’erreur persiste, signalez-la "
              "au créateur."},
    KnownCode{0x80008083, missing_runtime},  // .NET host: its libraries missing
    KnownCode{0x80008096, missing_runtime},  // .NET host: the framework missing
};

// asked_to_stop treats this code as a request to stop, not a failure, so start_failure_text says
// nothing about it.
constexpr std::uint32_t control_c_exit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

}  // namespace

bool asked_to_stop(const platform::ProgramEnd& end) {
  return end.code == control_c_exit;
}

// A linear search over known_codes. Any code not listed gives nullopt, and start_failure_text then
// words the failure with code_text instead.
std::optional<std::string> known_failure(const platform::ProgramEnd& end) {
  for (const KnownCode& known : known_codes) {
    if (known.code == end.code) return std::string(known.text);
  }
  return std::nullopt;
}

// Small codes, as programs return them themselves, print in decimal: 1 gives "1". Codes from
// 0x10000 up print as eight hexadecimal digits: 70000 gives "0x00011170", and 0xC0000135 gives
// "0xC0000135".
std::string code_text(const platform::ProgramEnd& end) {
  // Status values read in hexadecimal, as Windows and its documentation write them.
  if (end.code < 0x10000) return std::to_string(end.code);
  // 16 bytes hold "0x", eight digits and the terminator. The cast hands %X the unsigned int it
  // expects.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(end.code));
  return text;
}

}  // namespace kivora::games::system_codes
