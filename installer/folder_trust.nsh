; Who may control the install folder and the folders above it. The service runs helper\helper.exe
; from the install folder as LocalSystem, so only accounts that administer the machine anyway may
; own one of these folders, or hold a right through which they could rename or delete it, delete
; what it holds, or grant themselves that: Administrators, SYSTEM and TrustedInstaller. The account
; that runs setup is not among them: its programs that run without elevation have the same SID, so
; a folder that it owns (one it made without elevating, its profile) is theirs to replace.
; Owner and access list are read from a handle to the folder, never by name: a name can lead
; elsewhere by the time it is used. Deny entries are not credited, so the check errs towards
; refusing.
;
; Wine keeps no owners. It reports every file of the Linux user it runs as as owned by the account
; its programs run as, every other user's as owned by ANONYMOUS LOGON, and it drops an owner that a
; program sets. Under Wine (its ntdll exports wine_get_version; Windows' does not), the account that
; runs setup therefore stands for Administrators; nothing else changes.

; DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL and FILE_DELETE_CHILD: the rights through which an
; account could delete or rename a folder or what it holds, or grant itself that.
!define RIGHTS_TO_REPLACE 0x100D0040
!define INHERIT_ONLY_ACE 0x08
!define ACCESS_ALLOWED_ACE_TYPE 0
!define ACCESS_ALLOWED_CALLBACK_ACE_TYPE 9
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

; Sets $SetupAccount and $WineAccount. Uses $0-$4.
Function ReadTrustedAccounts
  StrCpy $SetupAccount ""
  StrCpy $WineAccount ""
  System::Call 'advapi32::OpenProcessToken(p -1, i ${TOKEN_QUERY}, *p .r3) i .r0'
  ${If} $0 != 0
    System::Call '*(&i256) p .r4'
    System::Call 'advapi32::GetTokenInformation(p r3, i ${TOKEN_USER_CLASS}, p r4, i 256, *i .r0) i .r0'
    System::Call 'kernel32::CloseHandle(p r3)'
    ${If} $0 != 0
      System::Call '*$4(p .r0)'
      Call SidText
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

; $0: a SID's text -> $1: 1 when that account may own the install folder and those above it.
Function IsTrustedOwner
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
Function IsTrustedGrantee
  Call IsTrustedOwner
  ${If} $0 == "${CREATOR_OWNER_SID}"
  ${OrIf} $0 == "${OWNER_RIGHTS_SID}"
    StrCpy $1 1
  ${EndIf}
FunctionEnd

; $R9: a handle to a folder opened with READ_CONTROL; $R8: 1 to judge its access list too ->
; $R0: "" when a trusted account owns it (and, with $R8, only trusted accounts may rename, delete or
; re-permit it or delete what it holds); else why not. Uses $0-$9.
Function DescribeFolderControl
  StrCpy $R0 ""
  System::Call 'advapi32::GetSecurityInfo(p R9, i ${SE_FILE_OBJECT}, i ${OWNER_AND_DACL}, *p .r6, p 0, *p .r7, p 0, *p .r8) i .r0'
  ${If} $0 != 0
    StrCpy $R0 "its access rights cannot be read (error $0)"
    Return
  ${EndIf}
  StrCpy $0 $6
  Call SidText
  Call IsTrustedOwner
  ${If} $1 == 0
    StrCpy $0 $6
    Call AccountName
    StrCpy $R0 "it belongs to $0"
  ${ElseIf} $R8 != 1
    ; The owner alone.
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
          Call IsTrustedGrantee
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
