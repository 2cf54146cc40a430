/*
 * Holds one shared instance of each service table, made at first use.
 */
#include "shell/NeighbourServices.h"

TClaimsServices& ClaimsServices() {
  static TClaimsServices services;
  return services;
}

TIntegrationsServices& IntegrationsServices() {
  static TIntegrationsServices services;
  return services;
}
