// A program ends with its exit status, or is ended by a signal.

#include <signal.h>

#include "games/start_failure.h"

namespace kivora::games::system_codes {

bool asked_to_stop(const platform::ProgramEnd& end) {
  return end.signal == SIGTERM || end.signal == SIGINT || end.signal == SIGHUP ||
         end.signal == SIGQUIT;
}

std::optional<std::string> known_failure(const platform::ProgramEnd& end) {
  switch (end.signal) {
    case 0:
      break;
    case SIGSEGV:
      return "Le jeu a planté dès son démarrage (erreur de segmentation). Mettez à jour les "
             "pilotes de votre carte graphique, puis réessayez ; si l’erreur persiste, signalez-la "
             "au créateur.";
    case SIGBUS:
      return "Le jeu a planté dès son démarrage en lisant l’un de ses fichiers, peut-être "
             "incomplet. Réinstallez le jeu, puis réessayez.";
    case SIGILL:
      return "Le jeu demande au processeur des instructions qu’il ne connaît pas : il ne peut pas "
             "fonctionner sur cet ordinateur. Signalez-le au créateur.";
    case SIGABRT:
      return "Le jeu s’est arrêté sur une erreur interne dès son démarrage. Réinstallez-le, puis "
             "réessayez ; si l’erreur persiste, signalez-la au créateur.";
    case SIGFPE:
      return "Le jeu a planté dès son démarrage (erreur de calcul). Signalez-le au créateur.";
    case SIGKILL:
      return "Le système a arrêté le jeu dès son démarrage, faute de mémoire peut-être. Fermez "
             "d’autres programmes, puis réessayez.";
    default:
      return std::nullopt;
  }
  switch (end.code) {
    case 126:  // a program found but not allowed to run, as shells report it
      return "Le jeu n’a pas la permission de lancer l’un de ses programmes. Réinstallez-le, puis "
             "réessayez.";
    case 127:  // a program or a shared library not found, by the shell or the dynamic loader
      return "Il manque sur cet ordinateur un programme ou une bibliothèque dont le jeu a besoin. "
             "Installez ce que le créateur indique sur la page du jeu, puis réessayez.";
    default:
      return std::nullopt;
  }
}

std::string code_text(const platform::ProgramEnd& end) {
  return std::to_string(end.code);
}

}  // namespace kivora::games::system_codes
