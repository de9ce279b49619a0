#include "airport/Airport.h"

Airport::Airport() = default;

Airport::~Airport() = default;
