/* coefvaultV2: V2 coefficient databases, read only (our stand-in, one SQLite
 * file per database).
 *
 * One database is open per process; no call takes a handle. int results are 0
 * on success unless noted; a failure's code is also kept for getLastErr. Texts
 * are NUL-terminated and stay the caller's. A rectangle passes as four int
 * cells x1, y1, x2, y2 with inclusive corners (x2 = x + width - 1). Every
 * buffer returned through a pointer cell is released with coefvaultV4's
 * freeMemory(&cell) (coefvaultV2 has no release of its own), also after a
 * failed call and for a cell that stayed null. Calls are serialised inside.
 */
#ifndef COEFVAULT_V2_H
#define COEFVAULT_V2_H

#include <stdbool.h>

#include "coefvaultV4.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of getLastErr beyond the COEFVAULT_E* codes of coefvaultV4. */
enum {
  COEFVAULT_V2_EPASSWORD = 20, /* password not 15 lowercase letters, or not the database's */
  COEFVAULT_V2_ENOTOPEN = 21,  /* no database open */
  COEFVAULT_V2_EBUSY = 22,     /* a database is open already */
  COEFVAULT_V2_ENOTV2 = 23     /* the file is not a V2 database */
};

/* Opens the database at path if the password is the database's. A database
 * already open stays open and the call answers false. */
COEFVAULT_API bool openDataBase(const char* password, const char* path);
COEFVAULT_API void dataBaseClose(void);
COEFVAULT_API bool checkV2DB(const char* path);

/* type: 0 cabinet database, 1 screen database (other values as stored).
 * count: number of cabinets. */
COEFVAULT_API int readScreenInfo(int* width, int* height, int* count, int* type);
/* ";"-separated serials of the calibrated cabinets (every serial ending with
 * ";" where the database records so). */
COEFVAULT_API int getAllCalibrationDoneCabinetID(char** serials);
COEFVAULT_API int getCabinetInfoByCabName(const char* serial, int* width, int* height, int* complete);

/* 0 chroma, 1 chroma and multilayer, 2 low-gray; -1 when no database is open. */
COEFVAULT_API int getDataBaseCoefSaveType(void);
/* Layer count; below 0 on failure (code in getLastErr). */
COEFVAULT_API int getMultiLayerSize(void);
COEFVAULT_API int getLastErr(void);

/* Screen rectangles: row by row, pixel by pixel, each pixel's bytes together
 * (18 bytes for chroma and low-gray, 8 per layer for multilayer). */
COEFVAULT_API int readCoefficients(const int* x1, const int* y1, const int* x2, const int* y2, char** data,
                                   int* length);
COEFVAULT_API int readLowGrayCoefficients(const int* x1, const int* y1, const int* x2, const int* y2, char** data,
                                          int* length);
/* Also the layer list (unsigned) and interval list (signed), each at most
 * COEFVAULT_MAX_LIST entries, null when empty. */
COEFVAULT_API int readMultiLayerCoefficients(const int* x1, const int* y1, const int* x2, const int* y2, char** data,
                                             int* length, unsigned** layers, int* layerCount, int** intervals,
                                             int* intervalCount);
/* A rectangle inside one cabinet; the cabinet's chroma or low-gray
 * coefficients as the database holds them. The caller passes 1 in kind; it
 * is not otherwise read. */
COEFVAULT_API int readCabinetCoefficients(const char* serial, const int* x1, const int* y1, const int* x2,
                                          const int* y2, char** data, int* length, int* kind);

#ifdef __cplusplus
}
#endif

#endif /* COEFVAULT_V2_H */
