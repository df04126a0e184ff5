// The exports of the coefficient library that the check cases call, bound at
// load time, with their argument orders as the library takes them.
#pragma once

extern "C" {

typedef void* DBHandle;

int openDB(const char* path, const char* text, DBHandle* handle);
int closeDB(DBHandle* handle);
int writeDBInfo(const DBHandle* handle, char* name, int dbType, int correctType, char* dbVersion, char* swVersion);
int writeScreenInfor(const DBHandle* handle, char* screenId, int index, int type, int height, int width,
                     int multiLayerSize, char* multiLayerList, int* layerIntervals, int layerIntervalCount,
                     int* selfLayerIntervals, int selfLayerIntervalCount, int colourMode);
int readScreenInfor(const DBHandle* handle, char* screenId, int* index, int* dbIndex, int* type, int* height,
                    int* width, int* multiLayerSize, char* multiLayerList, int** layerIntervals,
                    int* layerIntervalCount, int** selfLayerIntervals, int* selfLayerIntervalCount, int* colourMode);
// Data before length.
int writeMulitylayerLumCoefByarea(const DBHandle* handle, char* screenId, char* text, int x1, int y1, int x2, int y2,
                                  char* data, int length);
// Length before data.
int writeRecvCardLowGrayCoefByArea(const DBHandle* handle, char* screenId, char* text, int x1, int y1, int x2, int y2,
                                   int length, char* data);
// Data before length.
int replaceAreaCoef(const DBHandle* handle, char* screenId, int x1, int y1, int x2, int y2, char* data, int length,
                    int coefType);
int readSingleCoefZoneCoef(const DBHandle* handle, int coefType, char* screenId, int x1, int y1, int x2, int y2,
                           int* xSize, int* ySize, int* zSize, char** data, int* coefWidth, int* length);
// Gives back a buffer the library handed out (the cell is a char** or int**).
void freeMemory(void* cell);
}
