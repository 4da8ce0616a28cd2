; Where a first install may go. The service runs helper\helper.exe from the install folder as
; LocalSystem: a user who could replace that folder, or any folder above it, or send it elsewhere,
; would run code as LocalSystem. So a first install goes only into a full path on a drive, in a
; folder that
; - is not a link (a junction or a symbolic link) and lies under none: a link can be pointed
;   elsewhere after setup looked;
; - lies under no folder that a user who is not an administrator owns, or may rename, delete or
;   re-permit, or delete anything in (so no such user can swap the folder or one above it);
; - is new, or empty once setup has made it the administrators' own.
; The check reads each folder's owner and access list as Windows stores them. Deny entries are
; not credited, so it errs towards refusing.

!define INVALID_FILE_ATTRIBUTES -1
; DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL and FILE_DELETE_CHILD: the rights through which a
; user could delete or rename a folder or what it holds, or grant himself that.
!define RIGHTS_TO_REPLACE 0x100D0040
!define INHERIT_ONLY_ACE 0x08
!define ACCESS_ALLOWED_ACE_TYPE 0
!define ACCESS_ALLOWED_CALLBACK_ACE_TYPE 9
; An access entry: type, flags, size, mask, then the SID.
!define ACE_SID_OFFSET 8
!define TOKEN_QUERY 8
!define TOKEN_USER_CLASS 1
; Those who administer the machine anyway. CREATOR OWNER and OWNER RIGHTS stand for the owner,
; which is checked on its own.
!define ADMINISTRATORS_SID "S-1-5-32-544"
!define SYSTEM_SID "S-1-5-18"
!define TRUSTED_INSTALLER_SID "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
!define CREATOR_OWNER_SID "S-1-3-0"
!define OWNER_RIGHTS_SID "S-1-3-4"

Var SetupAccount   ; the SID of the account setup runs as: an administrator, since setup needs one
Var ParentsToMake  ; how many missing folders TakeInstallFolder left on the stack

; $0: a SID -> $0: its text form. Uses $1 and $2.
Function SidText
  System::Call 'advapi32::ConvertSidToStringSidW(p r0, *p .r1) i .r2'
  ${If} $2 == 0
    StrCpy $0 "an unreadable account"
    Return
  ${EndIf}
  System::Call 'kernel32::lstrcpynW(w .r0, p r1, i ${NSIS_MAX_STRLEN})'
  System::Call 'kernel32::LocalFree(p r1)'
FunctionEnd

; $0: a SID -> $0: the account's name, or the SID's text when Windows does not know it. Uses $1-$4.
Function AccountName
  StrCpy $3 $0
  System::Call 'advapi32::LookupAccountSidW(p 0, p r3, w .r1, *i ${NSIS_MAX_STRLEN}, w .r2, *i ${NSIS_MAX_STRLEN}, *i 0) i .r4'
  ${If} $4 == 0
    Call SidText
  ${ElseIf} $2 == ""
    StrCpy $0 $1
  ${Else}
    StrCpy $0 "$2\$1"
  ${EndIf}
FunctionEnd

Function ReadSetupAccount
  StrCpy $SetupAccount ""
  System::Call 'advapi32::OpenProcessToken(p -1, i ${TOKEN_QUERY}, *p .r3) i .r0'
  ${If} $0 == 0
    Return
  ${EndIf}
  System::Call '*(&i256) p .r4'
  System::Call 'advapi32::GetTokenInformation(p r3, i ${TOKEN_USER_CLASS}, p r4, i 256, *i .r0) i .r0'
  System::Call 'kernel32::CloseHandle(p r3)'
  ${If} $0 != 0
    System::Call '*$4(p .r0)'
    Call SidText
    StrCpy $SetupAccount $0
  ${EndIf}
  System::Free $4
FunctionEnd

; $0: a SID's text -> $1: 1 when it stands for those who administer the machine.
Function IsAdministrativeSid
  StrCpy $1 1
  ${If} $0 == "${ADMINISTRATORS_SID}"
  ${OrIf} $0 == "${SYSTEM_SID}"
  ${OrIf} $0 == "${TRUSTED_INSTALLER_SID}"
  ${OrIf} $0 == "${CREATOR_OWNER_SID}"
  ${OrIf} $0 == "${OWNER_RIGHTS_SID}"
  ${OrIf} $0 == $SetupAccount
    Return
  ${EndIf}
  StrCpy $1 0
FunctionEnd

; $R1: an existing folder -> $R0: "" when only administrators can own, rename, delete or
; re-permit it or delete what it holds; else why not. Uses $0-$9.
Function DescribeControlByOthers
  StrCpy $R0 ""
  System::Call 'advapi32::GetNamedSecurityInfoW(w "$R1", i ${SE_FILE_OBJECT}, i ${OWNER_AND_DACL}, *p .r6, p 0, *p .r7, p 0, *p .r8) i .r0'
  ${If} $0 != 0
    StrCpy $R0 "its access rights cannot be read (error $0)"
    Return
  ${EndIf}
  StrCpy $0 $6
  Call SidText
  Call IsAdministrativeSid
  ${If} $1 == 0
    StrCpy $0 $6
    Call AccountName
    StrCpy $R0 "it belongs to $0"
  ${ElseIf} $7 == 0
    StrCpy $R0 "it has no access list, so everyone may change it"
  ${Else}
    ; The list's header: revision, padding, size, number of entries.
    System::Call '*$7(&i1 .r0, &i1 .r1, &i2 .r2, &i2 .r9)'
    StrCpy $5 0
    ${DoWhile} $5 < $9
      System::Call 'advapi32::GetAce(p r7, i r5, *p .r2) i .r0'
      ${If} $0 != 0
        System::Call '*$2(&i1 .r3, &i1 .r4, &i2 .r1, i .r0)'
        IntOp $4 $4 & ${INHERIT_ONLY_ACE}
        IntOp $0 $0 & ${RIGHTS_TO_REPLACE}
        ${If} $3 == ${ACCESS_ALLOWED_CALLBACK_ACE_TYPE}
          StrCpy $3 ${ACCESS_ALLOWED_ACE_TYPE}
        ${EndIf}
        ; An inherit-only entry is a template for what the folder will hold, not a right over it.
        ${If} $3 == ${ACCESS_ALLOWED_ACE_TYPE}
        ${AndIf} $4 == 0
        ${AndIf} $0 != 0
          IntPtrOp $0 $2 + ${ACE_SID_OFFSET}
          Push $0
          Call SidText
          Call IsAdministrativeSid
          Pop $0
          ${If} $1 == 0
            Call AccountName
            StrCpy $R0 "$0 may rename, delete or re-permit it, or delete what it holds"
            ${Break}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      IntOp $5 $5 + 1
    ${Loop}
  ${EndIf}
  System::Call 'kernel32::LocalFree(p r8)'
FunctionEnd

; $R1: a folder -> $R1: the folder that holds it, or "" for a drive's root. Uses $0.
Function ParentFolder
  StrLen $0 $R1
  ${If} $0 <= 3
    StrCpy $R1 ""
    Return
  ${EndIf}
  ${GetParent} "$R1" $R1
  StrLen $0 $R1
  ${If} $0 == 2
    StrCpy $R1 "$R1\"
  ${EndIf}
FunctionEnd

; $0: a path -> $1: 1 when it starts with a drive letter, a colon and a backslash. Uses $2-$4.
Function IsFullDrivePath
  StrCpy $1 0
  StrCpy $2 $0 2 1
  ${If} $2 == ":\"
    StrCpy $2 $0 1
    StrCpy $3 "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    ${Do}
      StrCpy $4 $3 1
      ${If} $4 == $2
        StrCpy $1 1
        ${Break}
      ${EndIf}
      StrCpy $3 $3 "" 1
    ${LoopUntil} $3 == ""
  ${EndIf}
FunctionEnd

; $0: a full path on a drive -> $0: the same without "." and ".." nor a trailing backslash, with
; the long names of the folders that exist; so that every check looks at the folders that are
; used, and the running host's image path and the installed location compare with it. Anything
; else is left as it is. Uses $1-$4.
Function NormalizePath
  Call IsFullDrivePath
  ${If} $1 != 1
    Return
  ${EndIf}
  System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r2, p 0) i .r1'
  ${If} $1 > 0
  ${AndIf} $1 < ${NSIS_MAX_STRLEN}
    StrCpy $0 $2
  ${EndIf}
  ${Do}
    StrCpy $1 $0 1 -1
    StrLen $2 $0
    ${IfThen} $1 != "\" ${|} ${Break} ${|}
    ${IfThen} $2 <= 3 ${|} ${Break} ${|}
    StrCpy $0 $0 -1
  ${Loop}
  System::Call 'kernel32::GetLongPathNameW(w r0, w .r2, i ${NSIS_MAX_STRLEN}) i .r1'
  ${If} $1 > 0
  ${AndIf} $1 < ${NSIS_MAX_STRLEN}
    StrCpy $0 $2
  ${EndIf}
FunctionEnd

Function NormalizeInstallFolder
  StrCpy $0 $INSTDIR
  Call NormalizePath
  StrCpy $INSTDIR $0
FunctionEnd

; Leaves $Failure empty when $INSTDIR exists and holds nothing.
Function CheckFolderEmpty
  ; Setup removes what it put there, and files of others in the same folder would be left with
  ; gaps or lose theirs; a link inside would send files elsewhere.
  FindFirst $0 $1 "$INSTDIR\*.*"
  ${DoWhile} $1 != ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
      StrCpy $Failure "$INSTDIR is not empty. Choose a new or empty folder for ${PRODUCT}."
      ${Break}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

; Leaves $Failure empty when a first install may go into $INSTDIR. Reads only: the folder page
; runs it too.
Function CheckNewInstallFolder
  StrCpy $0 $INSTDIR
  Call IsFullDrivePath
  ${If} $1 != 1
    StrCpy $Failure "$INSTDIR is not a full folder path such as $PROGRAMFILES64\${PRODUCT}."
    Return
  ${EndIf}
  StrCpy $R1 $INSTDIR
  ${Do}
    System::Call 'kernel32::GetFileAttributesW(w "$R1") i .r0'
    ${If} $0 != ${INVALID_FILE_ATTRIBUTES}
      IntOp $0 $0 & ${FILE_ATTRIBUTE_REPARSE_POINT}
      ${If} $0 != 0
        StrCpy $Failure "$R1 is a link to another folder (a junction or symbolic link). Choose a folder for ${PRODUCT} that is not a link and lies under none."
        Return
      ${EndIf}
    ${EndIf}
    Call ParentFolder
  ${LoopUntil} $R1 == ""
  Call ReadSetupAccount
  StrCpy $R1 $INSTDIR
  ${Do}
    Call ParentFolder
    ${IfThen} $R1 == "" ${|} ${Break} ${|}
    ${If} ${FileExists} "$R1\*.*"
      Call DescribeControlByOthers
      ${If} $R0 != ""
        StrCpy $Failure "Setup does not install under $R1: $R0. A user who is not an administrator could then replace the folder of ${PRODUCT}, whose helper runs with the system's full rights. Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
        Return
      ${EndIf}
    ${EndIf}
  ${LoopUntil} $R1 == ""
  ${If} ${FileExists} "$INSTDIR\*.*"
    Call CheckFolderEmpty
  ${EndIf}
FunctionEnd

; Makes $INSTDIR a folder that setup created, with the owner and protected list from the start;
; an empty existing folder is taken over first. Sets $CreatedFolder when there was no folder.
; Leaves $Failure empty on success.
Function TakeInstallFolder
  ${If} ${FileExists} "$INSTDIR\*.*"
    ; Until Administrators own it, its owner could grant himself anything in it again.
    StrCpy $0 $INSTDIR
    Call ProtectFolder
    ${If} ${Errors}
      StrCpy $Failure "Setup could not make $INSTDIR the administrators' own (error $1)."
      Return
    ${EndIf}
    ; Only now can nothing be added to it.
    Call CheckFolderEmpty
    ${If} $Failure != ""
      Return
    ${EndIf}
    ; A handle opened before keeps the access it was opened with: setup installs into a folder it
    ; made itself, to which no one else holds one.
    ClearErrors
    RMDir "$INSTDIR"
    ${If} ${Errors}
      StrCpy $Failure "Setup could not take over $INSTDIR: another program uses it. Close that program, or choose another folder."
      Return
    ${EndIf}
  ${Else}
    StrCpy $CreatedFolder 1
  ${EndIf}
  ; The missing folders, from the top down.
  StrCpy $ParentsToMake 0
  StrCpy $R1 $INSTDIR
  ${DoUntil} ${FileExists} "$R1\*.*"
    Push $R1
    IntOp $ParentsToMake $ParentsToMake + 1
    Call ParentFolder
    ${IfThen} $R1 == "" ${|} ${Break} ${|}
  ${Loop}
  ${DoWhile} $ParentsToMake > 0
    Pop $0
    IntOp $ParentsToMake $ParentsToMake - 1
    ${If} $Failure == ""
      Call CreateProtectedFolder
      ${If} ${Errors}
        StrCpy $Failure "Setup could not create the folder $0 (error $1)."
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd
