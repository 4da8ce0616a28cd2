; Who may control what setup installs and the folders above it: the rule `helper install` applies
; too (docs/setup-program.md). The service runs helper\helper.exe as LocalSystem and starts the Core
; beside it, and it trusts the host (tamsel.exe) in the folder above as its caller, so only accounts
; that administer the machine anyway may own these or hold a right to change them: Administrators,
; SYSTEM and TrustedInstaller. The account that runs setup is not among them: its programs that run
; without elevation have the same SID, so what it owns (a folder it made without elevating, its
; profile) is theirs to replace.
; - What setup installs (the install folder, the helper's folder, every file and folder in them):
;   no one else may write or append data, add a file or a folder, delete it or what it holds, write
;   its attributes or extended attributes, change its permissions or take its ownership.
; - Every folder above the install folder, up to the drive's root: no one else may delete or rename
;   it, delete or rename what it holds, change its permissions or take its ownership. Adding a
;   folder beside the install folder, as users may at a drive's root, changes nothing of the chain.
; Each element is judged on its own access list. Entries that only pass to children are skipped;
; deny entries are not credited, so the check errs towards refusing; a generic right counts as the
; file rights it stands for; an entry type the rule does not know refuses.
; Owner and access list are read from a handle to the element, never by name: a name can lead
; elsewhere by the time it is used.
;
; Wine keeps no owners. It reports every file of the Linux user it runs as as owned by the account
; its programs run as, every other user's as owned by ANONYMOUS LOGON, and it drops an owner that a
; program sets. Under Wine (its ntdll exports wine_get_version; Windows' does not), the account that
; runs setup therefore stands for Administrators; nothing else changes.

!define FILE_WRITE_DATA 0x0002
!define FILE_APPEND_DATA 0x0004
!define FILE_WRITE_EA 0x0010
!define FILE_DELETE_CHILD 0x0040
!define FILE_WRITE_ATTRIBUTES 0x0100
!define GENERIC_ALL 0x10000000
; What the generic rights that can change something stand for (the file generic mapping).
!define FILE_ALL_ACCESS 0x001F01FF
!define FILE_GENERIC_WRITE 0x00120116
; On a folder above: what renames, deletes or re-permits it, or the folder below it.
!define /math RIGHTS_TO_DELETE ${DELETE} | ${FILE_DELETE_CHILD}
!define /math RIGHTS_TO_REPERMIT ${WRITE_DAC} | ${WRITE_OWNER}
!define /math RIGHTS_OVER_THE_CHAIN ${RIGHTS_TO_DELETE} | ${RIGHTS_TO_REPERMIT}
; On what setup installs: that, and everything that changes it or what it holds. Write data or
; attributes on an empty folder also let one make it a mount point.
!define /math RIGHTS_TO_WRITE_DATA ${FILE_WRITE_DATA} | ${FILE_APPEND_DATA}
!define /math RIGHTS_TO_WRITE_ATTRIBUTES ${FILE_WRITE_EA} | ${FILE_WRITE_ATTRIBUTES}
!define /math RIGHTS_TO_CHANGE_CONTENT ${RIGHTS_TO_WRITE_DATA} | ${RIGHTS_TO_WRITE_ATTRIBUTES}
!define /math RIGHTS_OVER_THE_FILES ${RIGHTS_OVER_THE_CHAIN} | ${RIGHTS_TO_CHANGE_CONTENT}
!define INHERIT_ONLY_ACE 0x08
!define ACCESS_ALLOWED_ACE_TYPE 0
!define ACCESS_DENIED_ACE_TYPE 1
!define ACCESS_DENIED_OBJECT_ACE_TYPE 6
!define ACCESS_ALLOWED_CALLBACK_ACE_TYPE 9
!define ACCESS_DENIED_CALLBACK_ACE_TYPE 0xA
!define ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE 0xC
; An access entry: type, flags, size, mask, then the SID.
!define ACE_SID_OFFSET 8
!define TOKEN_QUERY 8
!define TOKEN_USER_CLASS 1
!define ADMINISTRATORS_SID "S-1-5-32-544"
!define SYSTEM_SID "S-1-5-18"
!define TRUSTED_INSTALLER_SID "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
; In an access entry, these stand for the owner, which is judged on its own.
!define CREATOR_OWNER_SID "S-1-3-0"
!define OWNER_RIGHTS_SID "S-1-3-4"

Var SetupAccount  ; the SID of the account setup runs as
Var WineAccount   ; under Wine, the account that stands for Administrators; else ""

!macro RIGHT_TEXT RIGHT TEXT
  IntOp $1 $0 & ${RIGHT}
  ${If} $1 != 0
    StrCpy $0 "${TEXT}"
    Return
  ${EndIf}
!macroend

!macro DEFINE_FOLDER_TRUST PREFIX
; $0: a SID -> $0: its text form. Uses $1 and $2.
Function ${PREFIX}SidText
  System::Call 'advapi32::ConvertSidToStringSidW(p r0, *p .r1) i .r2'
  ${If} $2 == 0
    StrCpy $0 "an unreadable account"
    Return
  ${EndIf}
  System::Call 'kernel32::lstrcpynW(w .r0, p r1, i ${NSIS_MAX_STRLEN})'
  System::Call 'kernel32::LocalFree(p r1)'
FunctionEnd

; $0: a SID -> $0: the account's name, or the SID's text when Windows does not know it. Uses $1-$4.
Function ${PREFIX}AccountName
  StrCpy $3 $0
  System::Call 'advapi32::LookupAccountSidW(p 0, p r3, w .r1, *i ${NSIS_MAX_STRLEN}, w .r2, *i ${NSIS_MAX_STRLEN}, *i 0) i .r4'
  ${If} $4 == 0
    Call ${PREFIX}SidText
  ${ElseIf} $2 == ""
    StrCpy $0 $1
  ${Else}
    StrCpy $0 "$2\$1"
  ${EndIf}
FunctionEnd

; Sets $SetupAccount and $WineAccount. Uses $0-$4.
Function ${PREFIX}ReadTrustedAccounts
  StrCpy $SetupAccount ""
  StrCpy $WineAccount ""
  System::Call 'advapi32::OpenProcessToken(p -1, i ${TOKEN_QUERY}, *p .r3) i .r0'
  ${If} $0 != 0
    System::Call '*(&i256) p .r4'
    System::Call 'advapi32::GetTokenInformation(p r3, i ${TOKEN_USER_CLASS}, p r4, i 256, *i .r0) i .r0'
    System::Call 'kernel32::CloseHandle(p r3)'
    ${If} $0 != 0
      System::Call '*$4(p .r0)'
      Call ${PREFIX}SidText
      StrCpy $SetupAccount $0
    ${EndIf}
    System::Free $4
  ${EndIf}
  System::Call 'kernel32::GetModuleHandleW(w "ntdll.dll") p .r0'
  System::Call 'kernel32::GetProcAddress(p r0, m "wine_get_version") p .r0'
  ${If} $0 != 0
    StrCpy $WineAccount $SetupAccount
  ${EndIf}
  !insertmacro TEST_HOOK "wine_account"
FunctionEnd

; $0: a SID's text -> $1: 1 when that account may own what setup installs and the folders above.
Function ${PREFIX}IsTrustedOwner
  StrCpy $1 1
  ${If} $0 == "${ADMINISTRATORS_SID}"
  ${OrIf} $0 == "${SYSTEM_SID}"
  ${OrIf} $0 == "${TRUSTED_INSTALLER_SID}"
    Return
  ${EndIf}
  ${If} $WineAccount != ""
  ${AndIf} $0 == $WineAccount
    Return
  ${EndIf}
  StrCpy $1 0
FunctionEnd

; $0: a SID's text -> $1: 1 when an access entry for it gives no one else a right.
Function ${PREFIX}IsTrustedGrantee
  Call ${PREFIX}IsTrustedOwner
  ${If} $0 == "${CREATOR_OWNER_SID}"
  ${OrIf} $0 == "${OWNER_RIGHTS_SID}"
    StrCpy $1 1
  ${EndIf}
FunctionEnd

; $0: rights of an access entry -> $0: what the first of them that the rule forbids lets one do.
; Uses $1.
Function ${PREFIX}RightText
  !insertmacro RIGHT_TEXT ${DELETE} "delete or rename it"
  !insertmacro RIGHT_TEXT ${FILE_DELETE_CHILD} "delete or rename what it holds"
  !insertmacro RIGHT_TEXT ${WRITE_DAC} "change its permissions"
  !insertmacro RIGHT_TEXT ${WRITE_OWNER} "take its ownership"
  !insertmacro RIGHT_TEXT ${FILE_WRITE_DATA} "write to it or add files to it"
  !insertmacro RIGHT_TEXT ${FILE_APPEND_DATA} "append to it or add folders to it"
  !insertmacro RIGHT_TEXT ${FILE_WRITE_ATTRIBUTES} "change its attributes"
  StrCpy $0 "change its extended attributes"
FunctionEnd

; $6: the owner's SID; $7: the access list (0 for none); $R8: what the element is: "owner" (only
; its owner counts: its list is replaced before anything goes into it), "chain" (a folder above
; the install folder) or "files" (what setup installs, and the install folder) -> $R0: "" when it
; passes, else why not. Uses $0-$6 and $9.
Function ${PREFIX}DescribeSecurity
  StrCpy $R0 ""
  StrCpy $0 $6
  Call ${PREFIX}SidText
  Call ${PREFIX}IsTrustedOwner
  ${If} $1 == 0
    StrCpy $0 $6
    Call ${PREFIX}AccountName
    StrCpy $R0 "it belongs to $0"
    Return
  ${EndIf}
  ${IfThen} $R8 == "owner" ${|} Return ${|}
  ${If} $7 == 0
    StrCpy $R0 "it has no access list, so everyone may change it"
    Return
  ${EndIf}
  StrCpy $9 ${RIGHTS_OVER_THE_FILES}
  ${IfThen} $R8 == "chain" ${|} StrCpy $9 ${RIGHTS_OVER_THE_CHAIN} ${|}
  ; The list's header: revision, padding, size, number of entries. The first entry that fails is
  ; named.
  System::Call '*$7(&i1, &i1, &i2, &i2 .r6)'
  StrCpy $5 0
  ${DoWhile} $5 < $6
    System::Call 'advapi32::GetAce(p r7, i r5, *p .r2) i .r0'
    IntOp $5 $5 + 1
    ${If} $0 == 0
      StrCpy $R0 "its access list cannot be read"
      Return
    ${EndIf}
    System::Call '*$2(&i1 .r3, &i1 .r4, &i2, i .r0)'
    ; An inherit-only entry is a template for what the folder will hold, not a right over it.
    IntOp $4 $4 & ${INHERIT_ONLY_ACE}
    ${IfThen} $4 != 0 ${|} ${Continue} ${|}
    ${If} $3 = ${ACCESS_DENIED_ACE_TYPE}
    ${OrIf} $3 = ${ACCESS_DENIED_OBJECT_ACE_TYPE}
    ${OrIf} $3 = ${ACCESS_DENIED_CALLBACK_ACE_TYPE}
    ${OrIf} $3 = ${ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE}
      ${Continue}
    ${EndIf}
    ; A callback entry grants under a condition: as if always.
    ${If} $3 <> ${ACCESS_ALLOWED_ACE_TYPE}
    ${AndIf} $3 <> ${ACCESS_ALLOWED_CALLBACK_ACE_TYPE}
      StrCpy $R0 "its access list holds an entry of a kind setup does not judge (type $3)"
      Return
    ${EndIf}
    IntOp $4 $0 & ${GENERIC_ALL}
    ${IfThen} $4 != 0 ${|} IntOp $0 $0 | ${FILE_ALL_ACCESS} ${|}
    IntOp $4 $0 & ${GENERIC_WRITE}
    ${IfThen} $4 != 0 ${|} IntOp $0 $0 | ${FILE_GENERIC_WRITE} ${|}
    IntOp $0 $0 & $9
    ${IfThen} $0 == 0 ${|} ${Continue} ${|}
    Push $0
    IntPtrOp $0 $2 + ${ACE_SID_OFFSET}
    Push $0
    Call ${PREFIX}SidText
    Call ${PREFIX}IsTrustedGrantee
    Pop $0
    ${If} $1 == 0
      Call ${PREFIX}AccountName
      Exch $0
      Call ${PREFIX}RightText
      Pop $1
      StrCpy $R0 "$1 may $0"
      Return
    ${EndIf}
    Pop $0
  ${Loop}
FunctionEnd

; $R9: a handle opened with READ_CONTROL; $R8: what it is, as for DescribeSecurity -> $R0: "" when
; it passes, else why not. Uses $0-$9.
Function ${PREFIX}DescribeControl
  System::Call 'advapi32::GetSecurityInfo(p R9, i ${SE_FILE_OBJECT}, i ${OWNER_AND_DACL}, *p .r6, p 0, *p .r7, p 0, *p .r8) i .r0'
  ${If} $0 != 0
    StrCpy $R0 "its access rights cannot be read (error $0)"
    Return
  ${EndIf}
  Call ${PREFIX}DescribeSecurity
  System::Call 'kernel32::LocalFree(p r8)'
FunctionEnd
!macroend
!insertmacro DEFINE_FOLDER_TRUST ""
!insertmacro DEFINE_FOLDER_TRUST "un."
