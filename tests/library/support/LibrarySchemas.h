#pragma once
// The table layouts of the photo libraries' SQLite databases (plain tables and indexes only), as
// fixtures and benchmarks create them.

namespace librarydb {

// face.db of the older iPhoto layout (the user box columns are those the face reader reads).
inline const char *const kFaceDb = R"(
CREATE TABLE face_name (face_key INTEGER, name VARCHAR, full_name VARCHAR, email VARCHAR, key_image_key INTEGER);
CREATE TABLE detected_face (image_key INTEGER, face_key INTEGER, topLeftX REAL, topLeftY REAL,
  topRightX REAL, topRightY REAL, bottomLeftX REAL, bottomLeftY REAL, bottomRightX REAL, bottomRightY REAL,
  userX REAL, userY REAL, userW REAL, userH REAL);
)";

// Faces.db of the iPhoto 9 layout (also what the Photos reader reads).
inline const char *const kFacesDb9 = R"(
CREATE TABLE RKFaceName (modelId integer primary key, uuid varchar, faceKey integer,
  keyVersionUuid varchar, name varchar, fullName varchar, email varchar, similarFacesCached integer,
  similarFacesOpen integer, manualOrder integer, lastUsedDate timestamp, attrs blob);
CREATE TABLE RKDetectedFace (modelId integer primary key, uuid varchar, masterUuid varchar,
  altMasterUuid varchar, faceKey integer, correlatedFaceKey integer, ownerServiceKey varchar,
  faceIndex integer, width integer, height integer, topLeftX decimal, topLeftY decimal,
  topRightX decimal, topRightY decimal, bottomLeftX decimal, bottomLeftY decimal,
  bottomRightX decimal, bottomRightY decimal, confidence decimal, sharpness decimal,
  exposureValue decimal, rejected integer, faceCount integer, "ignore" integer, faceFlags integer,
  hasFaceTile integer, tileFacePosition varchar, faceAngle decimal, faceDirectionAngle decimal,
  faceSkinScore decimal, skippedInUnnamedFaces integer);
)";

// Library.apdb of the iPhoto 9 layout.
inline const char *const kLibraryApdb = R"(
CREATE TABLE RKMaster (modelId integer primary key, uuid varchar, name varchar, projectUuid varchar,
  importGroupUuid varchar, fileVolumeUuid varchar, alternateMasterUuid varchar,
  originalVersionUuid varchar, originalVersionName varchar, fileName varchar, type varchar,
  subtype varchar, fileIsReference integer, isExternallyEditable integer, isTrulyRaw integer,
  isMissing integer, hasAttachments integer, hasNotes integer, hasFocusPoints integer,
  imagePath varchar, fileSize integer, pixelFormat integer, duration decimal, imageDate timestamp,
  fileCreationDate timestamp, fileModificationDate timestamp, imageHash varchar,
  originalFileName varchar, originalFileSize integer, imageFormat integer, createDate timestamp,
  isInTrash integer, faceDetectionState integer, colorSpaceName varchar, colorSpaceDefinition blob,
  fileAliasData blob, importedBy integer, streamAssetId varchar, streamSourceUuid varchar,
  burstUuid varchar);
CREATE TABLE RKVersion (modelId integer primary key, uuid varchar, name varchar, fileName varchar,
  versionNumber integer, stackUuid varchar, masterUuid varchar, masterId integer,
  rawMasterUuid varchar, nonRawMasterUuid varchar, projectUuid varchar, imageTimeZoneName varchar,
  imageDate timestamp, mainRating integer, isHidden integer, isFlagged integer, isOriginal integer,
  isEditable integer, colorLabelIndex integer, masterHeight integer, masterWidth integer,
  processedHeight integer, processedWidth integer, rotation integer, hasAdjustments integer,
  hasEnabledAdjustments integer, hasNotes integer, createDate timestamp,
  exportImageChangeDate timestamp, exportMetadataChangeDate timestamp, isInTrash integer,
  thumbnailGroup varchar, overridePlaceId integer, exifLatitude decimal, exifLongitude decimal,
  renderVersion integer, adjSeqNum integer, supportedStatus integer, videoInPoint varchar,
  videoOutPoint varchar, videoPosterFramePoint varchar, showInLibrary integer, editState integer,
  contentVersion integer, propertiesVersion integer, rawVersion varchar,
  faceDetectionIsFromPreview integer, faceDetectionRotationFromMaster integer, editListData blob,
  hasKeywords integer);
CREATE TABLE RKPlaceForVersion (modelId integer primary key, versionId integer, placeId integer);
)";

// Properties.apdb of the iPhoto 9 layout (with the place type the place reader reads).
inline const char *const kPropertiesApdb = R"(
CREATE TABLE RKPlace (modelId integer primary key, uuid varchar, defaultName varchar,
  minLatitude decimal, minLongitude decimal, maxLatitude decimal, maxLongitude decimal,
  centroid varchar, userDefined integer, type integer);
CREATE TABLE RKPlaceName (modelId integer primary key, placeId integer, language varchar, description varchar);
)";

// iPhotoMain.db of the older iPhoto layout (with the place type, parent and the user places' levels
// the place reader reads).
inline const char *const kIPhotoMainDb = R"(
CREATE TABLE SqPhotoInfo (primaryKey INTEGER PRIMARY KEY AUTOINCREMENT, photoDate REAL, isVisible INT,
  showInLibrary INT, isUserHidden INT, isOpen INT, caption VARCHAR, comments VARCHAR, uid VARCHAR,
  ranking INT, readOnly INT, faceDetectionFromCached INT, faceDetectionRotationFromOriginal REAL,
  editState INT, thumbnailVersion INT, thumbCacheIndex INT, metaModDate REAL, modificationDate REAL,
  archiveFilename VARCHAR, cameraModel VARCHAR, isoSpeedRating INT, flash INT, shutterSpeed REAL,
  aperture REAL, focalLength REAL, needsLocationLookup INT, locationCountry VARCHAR,
  locationState VARCHAR, locationCounty VARCHAR, locationCity VARCHAR, locationPostalCode VARCHAR,
  locationStreet VARCHAR, gpsLatitude REAL, gpsLongitude REAL, manualLocation INT, ocean INT,
  country INT, province INT, county INT, city INT, neighborhood INT, aoi INT, poi INT, namedPlace INT,
  originalEvent INT, event INT);
CREATE TABLE SqPlace (primaryKey INTEGER PRIMARY KEY AUTOINCREMENT, defaultName INT, type INT, parent INT);
CREATE TABLE SqPlaceName (primaryKey INTEGER PRIMARY KEY AUTOINCREMENT, place INT, string VARCHAR, language VARCHAR);
CREATE TABLE SqUserPlace (primaryKey INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR, description VARCHAR,
  latitude REAL, longitude REAL, country INT, province INT, city INT);
)";

// photos.db of a Photos library (the collection columns are those the reader reads).
inline const char *const kPhotosDb = R"(
CREATE TABLE RKMaster (modelId integer primary key autoincrement, uuid varchar, fingerprint varchar,
  orientation integer, name varchar, createDate timestamp, isInTrash integer, inTrashDate timestamp,
  cloudLibraryState integer, hasBeenSynced integer, fileVolumeUuid varchar, fileIsReference integer,
  isMissing integer, duration decimal, fileModificationDate timestamp, bookmarkId integer,
  volumeId integer, fileSize integer, width integer, height integer, UTI varchar,
  importGroupUuid varchar, alternateMasterUuid varchar, originalVersionName varchar, fileName varchar,
  isExternallyEditable integer, isTrulyRaw integer, hasAttachments integer, hasNotes integer,
  imagePath varchar, imageDate timestamp, fileCreationDate timestamp, originalFileName varchar,
  originalFileSize integer, importedBy integer, burstUuid varchar, importComplete integer,
  imageTimeZoneOffsetSeconds integer, streamAssetId varchar, photoStreamTagId varchar,
  isCloudQuarantined integer, mediaGroupId varchar, hasCheckedMediaGroupId integer,
  originatingAssetIdentifier varchar, groupingUuid varchar, cloudImportedBy integer);
CREATE TABLE RKVersion (modelId integer primary key autoincrement, uuid varchar, orientation integer,
  naturalDuration decimal, name varchar, createDate timestamp, isFavorite integer, isInTrash integer,
  inTrashDate timestamp, isHidden integer, colorLabelIndex integer, cloudLibraryState integer,
  hasBeenSynced integer, cloudIdentifier varchar, type integer, adjustmentUuid varchar,
  masterUuid varchar, fileName varchar, hasNotes integer, imageDate timestamp, burstUuid varchar,
  imageTimeZoneOffsetSeconds integer, reverseLocationData blob, reverseLocationDataIsValid integer,
  lastModifiedDate timestamp, versionNumber integer, masterId integer, rawMasterUuid varchar,
  nonRawMasterUuid varchar, projectUuid varchar, imageTimeZoneName varchar, mainRating integer,
  isFlagged integer, isOriginal integer, isEditable integer, masterHeight integer, masterWidth integer,
  processedHeight integer, processedWidth integer, rotation integer, hasAdjustments integer,
  thumbnailGroup varchar, overridePlaceId integer, latitude decimal, longitude decimal,
  exifLatitude decimal, exifLongitude decimal, renderVersion integer, supportedStatus integer,
  videoInPoint varchar, videoOutPoint varchar, videoPosterFramePoint varchar, showInLibrary integer,
  editState integer, contentVersion integer, propertiesVersion integer, faceDetectionState integer,
  faceDetectionIsFromPreview integer, faceDetectionRotationFromMaster integer, hasKeywords integer,
  subType integer, specialType integer, momentUuid varchar, burstPickType integer,
  extendedDescription varchar, outputUpToDate integer, previewsAdjustmentUuid varchar,
  pendingAdjustmentUuid varchar, faceAdjustmentUuid varchar, lastSharedDate timestamp,
  isCloudQuarantined integer, videoCpDurationValue integer, videoCpDurationTimescale integer,
  videoCpImageDisplayValue integer, videoCpImageDisplayTimescale integer, videoCpVisibilityState integer,
  colorSpaceValidationState integer, momentSortIdx integer, sceneAlgorithmVersion integer,
  sceneAdjustmentUuid varchar, graphProcessingState integer, mediaAnalysisProcessingState integer,
  mediaAnalysisData blob, mediaAnalysisVersion integer, statViewCount integer, statPlayCount integer,
  statShareCount integer, curationScore decimal, fileIsReference integer, groupingUuid varchar,
  playbackStyle integer, playbackVariation integer, renderEffect integer, groupingState integer,
  cloudGroupingState integer, importMomentId integer, selfPortrait integer, syncFailureHidden integer,
  searchIndexInvalid integer);
CREATE TABLE RKMoment (modelId integer primary key autoincrement, uuid varchar, versionCount integer,
  lastModifiedDate timestamp, startDate timestamp, endDate timestamp, representativeDate timestamp,
  yearUuid varchar, collectionUuid varchar, generationType integer, reverseLocationData blob,
  reverseLocationDataIsValid integer, needsRebuild integer, primaryPlaceData blob,
  secondaryPlaceData blob, userTitlesData blob, approximateLocationData blob);
CREATE TABLE RKMomentCollection (modelId integer primary key autoincrement, uuid varchar,
  primaryPlaceData blob, secondaryPlaceData blob, startDate timestamp, endDate timestamp);
CREATE INDEX RKVersion_masterId_index on RKVersion(masterId);
)";

} // namespace librarydb
