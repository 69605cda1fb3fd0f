// Records that cross the bridge: the Query and Command records the UI sends
// and the result records it reads. Written once, shared by the API layer,
// the host client and the tests.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

/** One staged value of a governed field; the value is JSON text, null clears it. */
export interface StagedField {
  fieldId: string;
  valueJson: string | null;
}

export type AttentionState = "active" | "quiet" | "muted" | "archived";
export type LocationPrecision = "place_name" | "neighborhood" | "approximate" | "exact";
export type SearchScope = "all" | "things" | "people" | "chat";
export type SearchSort = "newest" | "oldest" | "alphabetical" | "reverseAlphabetical";

// ---- Queries -------------------------------------------------------------

export type QueryRecord =
  | { type: "GetThings"; parent_id: string }
  | { type: "GetThingsSubtree"; root_id: string }
  | { type: "GetThing"; thing_id: string }
  | { type: "GetDeletedThings"; parent_id: string }
  | { type: "GetThingDescendantCount"; thing_id: string }
  | { type: "GetThingDescendantIds"; thing_id: string }
  | { type: "GetThingDoDate"; thing_id: string }
  | { type: "GetThingColor"; thing_id: string }
  | { type: "GetThingsNear"; center_lat: number; center_lng: number; radius_km: number; include_collections?: string[] }
  | { type: "GetThingActivity"; thing_id: string }
  | { type: "GetThingsCollectionActivity"; things_collection_thing_id: string }
  | { type: "GetThingMessages"; thing_id: string }
  | { type: "GetMessages"; thing_id: string }
  | { type: "GetMyPlan"; today_start_iso: string; today_end_iso: string; utc_offset_minutes: number }
  | { type: "GetScheduledPlan"; start_iso: string; end_iso: string; utc_offset_minutes: number }
  | { type: "GetDomainEventsSince"; since_seq: number; limit: number }
  | { type: "WaitForThingIndexReady"; timeout_ms: number }
  | { type: "GetPhotoBlob"; content_hash: string; things_collection_id: string; thing_id?: string }
  | { type: "ReadPhotoBlobChunk"; content_hash: string; offset: number; length: number }
  | { type: "GetSiblingPhotos"; thing_id: string }
  | { type: "ListRegistryDefinitions" }
  | { type: "ListExternalThingDefinitions" }
  | { type: "GetThingDefinition"; definition_id: string }
  | { type: "GetDefinitionSource"; definition_id: string }
  | { type: "GetGovernedThing"; thing_id: string }
  | { type: "ListThingsByLifecycleStage"; things_collection_thing_id: string; definition_id: string | null; box_id: string | null }
  | { type: "GetNextForm"; thing_id: string; staged_fields: StagedField[] }
  | { type: "GetDefinitionForm"; definition_id: string; staged_fields: StagedField[] }
  | { type: "GetPresenceThingsCollectionId" }
  | { type: "GetInstallId" }
  | { type: "GetConnectionStatus" }
  | { type: "GetWelcomeFirstRunSeen" }
  | { type: "GetThingsCollectionAttention" }
  | { type: "GetThingsCollectionDefinitionAvailability"; things_collection_thing_id: string | null }
  | { type: "ListBundledDefinitionPackStatuses"; things_collection_thing_id: string }
  | { type: "ListDefinitionUpgradeCandidates"; things_collection_thing_id: string }
  | { type: "ListTimeBudgets"; include_archived: boolean }
  | { type: "GetTimeBudget"; budget_id: string }
  | { type: "CountThingsReferencingTimeBudget"; budget_id: string }
  | { type: "GetDocumentSpec"; document_id: string }
  | { type: "GetDocumentRender"; document_id: string }
  | {
      type: "SearchLocal";
      query: string;
      scope: SearchScope;
      sort: SearchSort;
      include_deleted: boolean;
      include_archived: boolean;
      require_location?: true;
    }
  | { type: "GetAppVersion" }
  | { type: "GetExportQueueStats" }
  | { type: "GetSyncMailboxDebug"; things_collection_id?: string }
  | { type: "GetSyncEventDump"; thing_id?: string }
  | { type: "GetRelayDebugLogs"; limit: number }
  | { type: "GetChatDeliveryState"; thing_id: string; message_ids: string[] }
  | { type: "GetPeople" }
  | { type: "GetDeviceClaimGraph"; things_collection_id?: string }
  | { type: "GetInstallRecentActivity"; install_id: string; things_collection_id: string; limit?: number; max_age_ms?: number }
  | { type: "MarketplaceListingsNear"; center_lat: number; center_lng: number; radius_km: number; limit: number }
  | { type: "MarketplaceListingsBySubject"; query: string; limit: number }
  | { type: "GetThingsCollectionChatPreview"; things_collection_thing_id: string; limit: number };

// ---- Commands ------------------------------------------------------------

export type CommandRecord =
  | { type: "AddThing"; parent_id: string; label: string; thing_type: string; place_at_bottom?: true }
  | { type: "DeleteThing"; thing_id: string }
  | { type: "RestoreThing"; thing_id: string }
  | { type: "SetThingStatus"; thing_id: string; status: string }
  | { type: "SetThingDoDate"; thing_id: string; do_date: string | null }
  | { type: "SetThingColor"; thing_id: string; color: string | null }
  | { type: "SetThingSpecial"; thing_id: string; special: boolean }
  | {
      type: "SetThingLocation";
      thing_id: string;
      precision: string;
      lat: number | null;
      lng: number | null;
      place_label: string | null;
    }
  | { type: "ClearThingLocation"; thing_id: string }
  | { type: "SetThingOrder"; parent_id: string; thing_ids: string[]; moved_thing_id?: string }
  | { type: "AddThingAssignee"; thing_id: string; assignee_install_id: string }
  | { type: "RemoveThingAssignee"; thing_id: string; assignee_install_id: string }
  | { type: "RenameThing"; thing_id: string; label: string }
  | { type: "CreateThingsCollection"; label?: string }
  | { type: "RemoveThingsCollectionFromDevice"; things_collection_thing_id: string }
  | { type: "CreateThingsCollectionPairInvite"; things_collection_thing_id: string; relay_url?: string; host_name_hint?: string }
  | { type: "RedeemPairToken"; token: string }
  | { type: "RedeemPairCode"; code: string }
  | { type: "CancelThingsCollectionPairInvite"; pending_id: string }
  | {
      type: "SubmitInstallGroupingClaim";
      things_collection_id: string;
      subject_install_id: string;
      claim: { kind: "samePersonAsClaimer" } | { kind: "distinctPerson"; device_label: string; person_hint?: string };
      context: GroupingClaimContext;
    }
  | {
      type: "SubmitInstallGroupingClaimCorrected";
      supersedes_event_id: string;
      things_collection_id: string;
      subject_install_id: string;
      claim: { kind: "samePersonAsClaimer" } | { kind: "distinctPerson"; device_label: string; person_hint?: string };
      context: GroupingClaimContext;
    }
  | { type: "JoinThingsCollection"; relay_url: string; things_collection_thing_id: string }
  | { type: "CreateThingFromMessage"; source_message_id: string; parent_id: string; label: string }
  | { type: "AttachMessageToThing"; message_id: string; thing_id: string }
  | {
      type: "AddPhotoThing";
      parent_id: string;
      source_path?: string;
      source_bytes_base64?: string;
      source_filename?: string;
      label?: string;
      place_at_bottom?: true;
    }
  | { type: "SyncPhotoBlob"; content_hash: string; things_collection_id: string; thing_id?: string }
  | { type: "HydrateCollectionPhotoBlobs"; things_collection_thing_id: string }
  | { type: "SavePhotoBlobToDownloads"; content_hash: string; things_collection_id: string; album: string }
  | { type: "SavePhotoBlobToPath"; content_hash: string; things_collection_id: string; dest_path: string }
  | { type: "CreateGovernedThing"; parent_id: string; definition_id: string; label: string | null; place_at_bottom: boolean }
  | { type: "MintProcessSuccessor"; prior_thing_id: string; label: string | null }
  | { type: "AdoptLegacyTextThing"; thing_id: string }
  | { type: "SetThingFieldValue"; thing_id: string; field_id: string; value_json: string; staged_fields: StagedField[] }
  | { type: "ClearThingFieldValue"; thing_id: string; field_id: string; staged_fields: StagedField[] }
  | { type: "AddThingRelation"; thing_id: string; relation_id: string; target_thing_id: string }
  | { type: "RemoveThingRelation"; thing_id: string; relation_id: string; target_thing_id: string }
  | {
      type: "ApplySubjectChange";
      thing_id: string;
      decision_id: string;
      field_patches: StagedField[];
      selected_advance_to: string[];
      trigger_parent_id: string | null;
    }
  | { type: "ProposeEconomicDeal"; listing_context_thing_id: string; label: string | null }
  | { type: "SetFlowGuideRoleBindings"; thing_id: string; bindings_json: string }
  | { type: "ClaimFormBox"; thing_id: string; form_box_id: string }
  | { type: "SetThingsCollectionAttention"; things_collection_thing_id: string; state: AttentionState }
  | { type: "AdoptDefinitionPack"; things_collection_thing_id: string; pack_id: string }
  | {
      type: "SetThingsCollectionDefinitionAvailability";
      things_collection_thing_id: string;
      definition_id: string;
      enabled: boolean;
    }
  | {
      type: "DismissDefinitionUpgrade";
      things_collection_thing_id: string;
      from_definition_id: string;
      to_definition_id: string;
    }
  | { type: "SetInstallLocale"; locale: string }
  | { type: "MarkWelcomeFirstRunSeen" }
  | { type: "CreateTimeBudget"; definition: object }
  | { type: "UpdateTimeBudget"; budget_id: string; definition: object }
  | { type: "ArchiveTimeBudget"; budget_id: string }
  | {
      type: "CreateDocument";
      parent_id: string;
      label: string;
      kind: string;
      utc_offset_minutes: number;
      initial_spec_json?: string;
      place_at_bottom?: true;
    }
  | { type: "SetDocumentSpec"; document_id: string; spec_json: string }
  | { type: "CreateDocumentSnapshot"; source_document_id: string; parent_id: string; label: string; place_at_bottom?: true }
  | { type: "RetryRejectedSyncImports" }
  | { type: "RetrySyncOutbox"; things_collection_id?: string }
  | { type: "RebuildProjection"; name: "thing_index" }
  | { type: "ResyncThingsCollectionFromZero"; things_collection_thing_id: string }
  | { type: "LeaveThingsCollection" }
  | { type: "WipeAllData" }
  | { type: "JoinThingsCollection"; relay_url: string; things_collection_thing_id: string; label?: string }
  | { type: "SubscribeThingsCollection"; things_collection_thing_id: string; label?: string }
  | { type: "SendChat"; text: string; thing_id?: string }
  | { type: "MarkChatReadUpTo"; thing_id: string; message_id: string }
  | { type: "BootstrapMeIdentity" }
  | { type: "RenamePerson"; person_id: string; name: string }
  | { type: "SetPersonAvatar"; person_id: string; avatar_seed: string; avatar_options_json: string | null }
  | { type: "SetInstallAvatar"; install_id: string; avatar_seed: string; avatar_options_json: string | null }
  | { type: "CreatePersona"; person_id: string; name: string }
  | { type: "RenamePersona"; persona_id: string; name: string }
  | { type: "AssignInstallId"; install_id: string; person_id: string; persona_id: string | null }
  | { type: "SplitInstallToNewPerson"; install_id: string; name: string }
  | { type: "SetInstallDeviceLabel"; install_id: string; label: string }
  | { type: "ArchivePerson"; person_id: string }
  | { type: "RestorePerson"; person_id: string }
  | { type: "IgnoreInstall"; install_id: string }
  | { type: "RestoreInstall"; install_id: string }
  | { type: "PublishPublicListing"; thing_id: string; public_name_hint: string | null }
  | { type: "WithdrawPublicListing"; listing_id: string }
  | { type: "WithdrawPublicListingForThing"; thing_id: string }
  | {
      type: "ContactFromPublicListing";
      listing_id: string;
      contact_capability_id: string;
      my_acting_as: string | null;
      public_name_hint: string | null;
    }
  | {
      type: "AcceptContactInvite";
      pending_id: string;
      things_collection_thing_id: string;
      relay_url: string | null;
      my_acting_as: string | null;
      label: string | null;
    }
  | {
      type: "RefuseContactInvite";
      pending_id: string;
      things_collection_thing_id: string;
      relay_url: string | null;
      also_block: boolean;
      counterparty_install_id: string | null;
    }
  | { type: "BlockInstall"; install_id: string; reason: string | null }
  | {
      type: "ReportContactAbuse";
      target_install_id: string | null;
      things_collection_thing_id: string | null;
      pending_id: string | null;
      note: string | null;
    }
  | { type: "ListContactInboxRequests" }
  | { type: "GetContactConsent"; things_collection_thing_id: string }
  | { type: "ListPendingContactInvites" }
  | {
      type: "SubscribePendingContact";
      pending_id: string | null;
      things_collection_thing_id: string | null;
      relay_url: string | null;
      redeemer_acting_as: string | null;
      publisher_acting_as: string | null;
      listing_id: string | null;
      redeemer_public_name_hint: string | null;
      listing_subject_hint: string | null;
      counterparty_install_id: string | null;
      label: string | null;
    }
  | { type: "ListBlockedInstalls" }
  | { type: "ListActingAsHandles" }
  | { type: "SetFocusedActingAs"; id: string };

/** Where a grouping claim was made: a pairing join, naming the invite it redeemed when known. */
export type GroupingClaimContext = { kind: "pairJoin"; pair_invite_id?: string };

export type QueryType = QueryRecord["type"];
export type CommandType = CommandRecord["type"];

// ---- Results -------------------------------------------------------------

export interface ThingLocation {
  precision: LocationPrecision | string;
  lat?: number | null;
  lng?: number | null;
  geohash?: string | null;
  radius_m?: number | null;
  place_label?: string | null;
}

export interface PhotoRef {
  content_hash: string;
  mime_type?: string;
  size_bytes?: number;
  width?: number | null;
  height?: number | null;
  has_local_full_blob?: boolean;
  thumb_data_url?: string | null;
  /** GetSiblingPhotos only: why its text recognition waits ("models"), or null. */
  ocr_waiting?: string | null;
}

/** A thing as the list queries return it (snake_case keys). */
export interface Thing {
  id: string;
  label: string;
  parent_id?: string;
  created_ts?: string;
  creator?: string;
  thing_type?: string;
  status?: string;
  assignees?: string[];
  rank?: string | null;
  color?: string | null;
  special?: boolean;
  help_me?: boolean;
  photo?: PhotoRef;
  location?: ThingLocation;
  content_locale?: string;
  thing_type_version?: string;
  appearance_title?: string;
  appearance_subtitle?: string;
  descendant_count?: number;
}

export interface CreatedThing {
  thingId: string;
  [key: string]: JsonValue;
}

export interface ReadyResult {
  ready?: boolean;
}

export interface PhotoBlobResult {
  sizeBytes?: number;
  mimeType?: string;
  [key: string]: JsonValue | undefined;
}

export interface AttentionEntry {
  thingsCollectionThingId: string;
  state: AttentionState | string;
}

export interface DefinitionAvailabilityEntry {
  thingsCollectionThingId: string;
  definitionId: string;
  enabled: boolean;
}

/** Where a search hit leads (`SearchHitNavigation`); every key may be absent. */
export interface SearchHitNavigation {
  thingId?: string;
  thingsCollectionId?: string;
  openSettingsPeople?: boolean;
  personId?: string;
  messageId?: string;
  openChat?: boolean;
  publicListingId?: string;
  contactCapabilityId?: string;
  displayRows?: { label: string; value: string }[];
}

/** A search hit location (camelCase, `ThingLocationDto`). */
export interface SearchHitLocation {
  precision?: string;
  placeLabel?: string | null;
  lat?: number | null;
  lng?: number | null;
  radiusM?: number | null;
  geohash?: string | null;
}

export type SearchHitKind = "thing" | "thingsCollection" | "person" | "persona" | "device" | "message";

export interface SearchHit {
  kind: SearchHitKind | string;
  id: string;
  label: string;
  subtitle?: string;
  thingsCollectionId?: string;
  createdTs?: string;
  thingType?: string;
  location?: SearchHitLocation;
  navigation: SearchHitNavigation;
}
