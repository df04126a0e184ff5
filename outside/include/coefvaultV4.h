/* coefvaultV4: V4 coefficient databases (our stand-in, one SQLite file per database).
 *
 * Every int result is 0 on success, else one of the COEFVAULT_E* codes.
 * Input texts are NUL-terminated and stay the caller's. Out-texts are 128-byte
 * caller buffers (COEFVAULT_TEXT_LEN); longer values are cut at 127 bytes.
 * Buffers returned through pointer-to-pointer cells are the library's: release
 * each with freeMemory(&cell), also after a failed call and for a cell that
 * stayed null; every call sets such cells to null before anything else, so a
 * failed call leaves them null. Rectangles are inclusive corners: x2 = x + width - 1.
 * Handles: openDB fills a DBHandle; every other call takes its address.
 * Calls on different handles may run in parallel; cutZoneInfoCoefData takes no
 * handle and may always run in parallel.
 */
#ifndef COEFVAULT_V4_H
#define COEFVAULT_V4_H

#include <stdbool.h>

#if defined(__GNUC__)
#define COEFVAULT_API __attribute__((visibility("default")))
#else
#define COEFVAULT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* DBHandle;

enum {
  COEFVAULT_TEXT_LEN = 128, /* size of every out-text buffer */
  COEFVAULT_MAX_LIST = 100  /* most layer intervals and type codes */
};

/* Result codes (the callers only print them). */
enum {
  COEFVAULT_OK = 0,
  COEFVAULT_EARGUMENT = 1,   /* null cell, bad corners, bad length or type code */
  COEFVAULT_EHANDLE = 2,     /* handle not open */
  COEFVAULT_EOPEN = 3,       /* file cannot be opened, or is not a V4 database */
  COEFVAULT_EUNKNOWNID = 4,  /* no screen or object record of that identifier */
  COEFVAULT_ENODATA = 5,     /* the rectangle or object holds no coefficients of that type */
  COEFVAULT_ESTORAGE = 6,    /* the database file could not be read or written */
  COEFVAULT_ETOOMANY = 7,    /* more than COEFVAULT_MAX_LIST entries */
  COEFVAULT_ETOOLARGE = 8,   /* result larger than an int can count, or out of memory */
  COEFVAULT_ELAYOUT = 9      /* bytes that do not fit the rectangle's pixels */
};

/* Type codes: 1, 2 chroma; 3 to 6 multilayer; 7 low-gray; 8 hot-and-cold
 * (not supported); 20 receiving-card low-gray. The cut takes 1 chroma,
 * 0 multilayer, 7 low-gray. */

/* Opens the database at path; an empty or missing file becomes a new V4
 * database. text is not used (may be empty). */
COEFVAULT_API int openDB(const char* path, const char* text, DBHandle* h);
/* Closes the database and sets *h to null. */
COEFVAULT_API int closeDB(DBHandle* h);

/* Version probes: false for an empty, missing or foreign file. */
COEFVAULT_API bool isV4DB(const char* path);
COEFVAULT_API bool isV2DB(const char* path);

/* Header. name, dbVersion and swVersion are 128-byte buffers. */
COEFVAULT_API int getDBInfo(const DBHandle* h, char* name, int* dbType, int* correctType, char* dbVersion,
                            char* swVersion);
COEFVAULT_API int writeDBInfo(const DBHandle* h, const char* name, int dbType, int correctType, const char* dbVersion,
                              const char* swVersion);

/* ";"-separated identifiers: screen records first, then object records, each
 * group in the order first written. A database may record that every
 * identifier ends with ";" ("A;B;"). */
COEFVAULT_API int getScreenList(const DBHandle* h, char** list);

/* Screen or object record. type is a correction object (1 screen, 2 cabinet,
 * 3 module). layerText is a 128-byte buffer; iv and selfIv are library
 * buffers (null when the list is empty). dbIndex is the record's position in
 * getScreenList, from 1. */
COEFVAULT_API int readScreenInfor(const DBHandle* h, const char* id, int* index, int* dbIndex, int* type, int* height,
                                  int* width, int* layers, char* layerText, int** iv, int* ivCount, int** selfIv,
                                  int* selfCount, int* colourMode);
/* Writes a record, or rewrites the one of that identifier. At most
 * COEFVAULT_MAX_LIST entries per list; a list may be null when its count is 0. */
COEFVAULT_API int writeScreenInfor(const DBHandle* h, const char* id, int index, int type, int height, int width,
                                   int layers, const char* layerText, const int* iv, int ivCount, const int* selfIv,
                                   int selfCount, int colourMode);

/* Type codes held, each once, at most COEFVAULT_MAX_LIST. */
COEFVAULT_API int getCoefTypes(const DBHandle* h, int** types, int* count);

/* Bytes of a rectangle of one type, composed from the areas written for that
 * screen: row by row, pixel by pixel, each pixel's bytes together. xSize and
 * ySize are the rectangle's width and height, zSize its layers (bytes per pixel
 * over 8 for multilayer, else 1), coefWidth its bytes per pixel. */
COEFVAULT_API int readSingleCoefZoneCoef(const DBHandle* h, int type, const char* screenId, int x1, int y1, int x2,
                                         int y2, int* xSize, int* ySize, int* zSize, char** data, int* coefWidth,
                                         int* length);

/* The region (x1, y1)-(x2, y2) of an area buffer of areaWidth x areaHeight
 * pixels, laid out as readSingleCoefZoneCoef gives it. Bytes per pixel: 18 for
 * types 1 and 7, 8 x layers for type 0. srcLength may count one trailing byte
 * beyond the pixels. No handle; safe to call in parallel. */
COEFVAULT_API int cutZoneInfoCoefData(const char* src, int srcLength, int x1, int y1, int x2, int y2, int layers,
                                      int areaWidth, int areaHeight, int type, char** out, int* outLength);

/* One object's coefficients by serial. xSize, ySize: the object's width and
 * height. */
COEFVAULT_API int readLumChromaCoef(const DBHandle* h, const char* serial, char** data, int* xSize, int* ySize,
                                    int* zSize, int* coefWidth, int* length);
COEFVAULT_API int readLowGrayCoef(const DBHandle* h, const char* serial, char** data, int* xSize, int* ySize,
                                  int* zSize, int* coefWidth, int* length);
/* The first set is the multilayer data; the second set is always a library
 * buffer (holding no bytes), to be released like the first. */
COEFVAULT_API int readMulitylayerCoef(const DBHandle* h, const char* serial, char** data, int* xSize, int* ySize,
                                      int* zSize, int* coefWidth, int* length, char** data2, int* xSize2, int* ySize2,
                                      int* zSize2, int* coefWidth2, int* length2);

/* Object writes. type is the correction object; the object gets a record of
 * that type and size unless it has one. */
COEFVAULT_API int writeLumChromaCoef(const DBHandle* h, const char* serial, int type, int height, int width, int length,
                                     const char* data);
COEFVAULT_API int writeLowGrayCoef(const DBHandle* h, const char* serial, int type, int height, int width, int length,
                                   const char* data);
/* Needs the object's record (writeScreenInfor) for its size; iv replaces the
 * record's layer intervals. */
COEFVAULT_API int writeMulitylayerLumCoef(const DBHandle* h, const char* serial, const char* data, int length,
                                          const int* iv, int ivCount);

/* Area writes of a written screen record; text is not used. Bytes per pixel
 * are length over the rectangle's pixels. Mind the argument orders: length
 * before data for chroma and low-gray, data before length for multilayer and
 * the replace. A write hides what earlier writes of the same type kind put
 * under its rectangle. */
COEFVAULT_API int writeLumChromaCoefByArea(const DBHandle* h, const char* screenId, const char* text, int x1, int y1,
                                           int x2, int y2, int length, const char* data);
COEFVAULT_API int writeLowGrayCoefByArea(const DBHandle* h, const char* screenId, const char* text, int x1, int y1,
                                         int x2, int y2, int length, const char* data);
COEFVAULT_API int writeRecvCardLowGrayCoefByArea(const DBHandle* h, const char* screenId, const char* text, int x1,
                                                 int y1, int x2, int y2, int length, const char* data);
COEFVAULT_API int writeMulitylayerLumCoefByarea(const DBHandle* h, const char* screenId, const char* text, int x1,
                                                int y1, int x2, int y2, const char* data, int length);
/* Writes the rectangle with the given type code (1 to 7 or 20). */
COEFVAULT_API int replaceAreaCoef(const DBHandle* h, const char* screenId, int x1, int y1, int x2, int y2,
                                  const char* data, int length, int type);

/* Releases the library buffer held by the pointer cell at cell (a char**,
 * int** or unsigned**) and sets the cell to null. Also releases the buffers
 * of coefvaultV2. A null cell, or a cell holding null, is accepted. */
COEFVAULT_API void freeMemory(void* cell);

#ifdef __cplusplus
}
#endif

#endif /* COEFVAULT_V4_H */
