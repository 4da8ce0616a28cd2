; One setup or uninstall at a time on the machine: two would move each other's files. The lock is a
; mutex in a private namespace whose boundary is Administrators and whose access list lets only
; Administrators and SYSTEM create anything in it: an account that is not an administrator can
; neither make that namespace first nor put a mutex into it. A mutex of a fixed name in the global
; namespace could be made first by any user, with an access list open to everyone; every setup
; would take it for another setup's and stop, and no update would install any more.
;
; Wine has no private namespaces (CreateBoundaryDescriptorW returns nothing). There setup takes the
; global name instead, and counts a mutex of that name as another setup's only when an account that
; setup trusts made it: one that another account made, or one that shuts setup out, is left alone.

!define SETUP_NAMESPACE "VelmoraSetup"
!define SETUP_MUTEX "${SETUP_NAMESPACE}\Setup"
!define GLOBAL_SETUP_MUTEX "Global\VelmoraSetup"
!define SETUP_NAMESPACE_SDDL "D:(A;;GA;;;BA)(A;;GA;;;SY)"
!define SE_KERNEL_OBJECT 6
!define ERROR_ALREADY_EXISTS 183
!define ERROR_ACCESS_DENIED 5
; A namespace that another setup is just closing cannot be opened: it is made anew.
!define NAMESPACE_ATTEMPTS 5

Var SetupLockNote  ; what the log is to say about the lock, once it is open

!macro DEFINE_SETUP_LOCK PREFIX
; Takes the machine's setup lock -> $0: "taken", "busy" when another setup holds it, or why it
; cannot be taken. Its handles stay open until setup ends. Needs $SetupAccount and $WineAccount
; (ReadTrustedAccounts). Uses $1-$8.
Function ${PREFIX}TakeSetupLock
  StrCpy $SetupLockNote ""
  System::Call 'kernel32::CreateBoundaryDescriptorW(w "${SETUP_NAMESPACE}", i 0) p .r1'
  ${If} $1 == 0
    Call ${PREFIX}TakeGlobalSetupLock
    Return
  ${EndIf}
  StrCpy $0 ""
  System::Call '*(&i${SECURITY_MAX_SID_SIZE}) p .r2'
  System::Call 'advapi32::CreateWellKnownSid(i ${WIN_BUILTIN_ADMINISTRATORS_SID}, p 0, p r2, *i ${SECURITY_MAX_SID_SIZE}) i .r3 ?e'
  Pop $4
  ${If} $3 != 0
    System::Call 'kernel32::AddSIDToBoundaryDescriptor(*p r1r1, p r2) i .r3 ?e'
    Pop $4
  ${EndIf}
  System::Free $2
  ${If} $3 == 0
    StrCpy $0 "Setup cannot make the lock that keeps two setups apart (error $4)."
  ${Else}
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${SETUP_NAMESPACE_SDDL}", i ${SDDL_REVISION_1}, *p .r2, p 0) i .r3 ?e'
    Pop $4
    ${If} $3 == 0
      StrCpy $0 "Setup cannot make the lock that keeps two setups apart (error $4)."
    ${EndIf}
  ${EndIf}
  ${If} $0 == ""
    ; SECURITY_ATTRIBUTES as laid out for 64-bit code: length, padding, descriptor, not inheritable.
    System::Call '*(i 24, i 0, p r2, i 0, i 0) p .r3'
    StrCpy $5 0
    ${Do}
      System::Call 'kernel32::CreatePrivateNamespaceW(p r3, p r1, w "${SETUP_NAMESPACE}") p .r6 ?e'
      Pop $4
      ${IfThen} $6 != 0 ${|} ${Break} ${|}
      ${If} $4 == ${ERROR_ALREADY_EXISTS}
        System::Call 'kernel32::OpenPrivateNamespaceW(p r1, w "${SETUP_NAMESPACE}") p .r6 ?e'
        Pop $4
        ${IfThen} $6 != 0 ${|} ${Break} ${|}
      ${EndIf}
      IntOp $5 $5 + 1
      ${If} $5 >= ${NAMESPACE_ATTEMPTS}
        StrCpy $0 "Setup cannot make the lock that keeps two setups apart (error $4)."
        ${Break}
      ${EndIf}
    ${Loop}
    System::Free $3
    System::Call 'kernel32::LocalFree(p r2)'
  ${EndIf}
  System::Call 'kernel32::DeleteBoundaryDescriptor(p r1)'
  ${IfThen} $0 != "" ${|} Return ${|}
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r1 ?e'
  Pop $4
  ${If} $1 == 0
    StrCpy $0 "Setup cannot make the lock that keeps two setups apart (error $4)."
  ${ElseIf} $4 == ${ERROR_ALREADY_EXISTS}
    StrCpy $0 "busy"
  ${Else}
    StrCpy $0 "taken"
  ${EndIf}
FunctionEnd

; The same through the global name, where the system has no private namespaces. Setup's mutex
; names the account setup runs as for its owner (Wine would give it a group of that account's),
; and only administrators, SYSTEM and that account may use it. Uses $1-$8.
Function ${PREFIX}TakeGlobalSetupLock
  StrCpy $2 0
  StrCpy $3 0
  ${If} $SetupAccount != ""
    StrCpy $5 "O:$SetupAccount"
    StrCpy $5 "$5D:(A;;GA;;;BA)(A;;GA;;;SY)(A;;GA;;;$SetupAccount)"
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w r5, i ${SDDL_REVISION_1}, *p .r2, p 0) i .r0'
    ${If} $0 != 0
      System::Call '*(i 24, i 0, p r2, i 0, i 0) p .r3'
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::CreateMutexW(p r3, i 0, w "${GLOBAL_SETUP_MUTEX}") p .r1 ?e'
  Pop $4
  ${If} $3 != 0
    System::Free $3
    System::Call 'kernel32::LocalFree(p r2)'
  ${EndIf}
  StrCpy $0 "taken"
  ${If} $1 == 0
    ${If} $4 == ${ERROR_ACCESS_DENIED}
      StrCpy $SetupLockNote "Another account holds ${GLOBAL_SETUP_MUTEX} and shuts setup out of it; setup goes on."
    ${Else}
      StrCpy $0 "Setup cannot make the lock that keeps two setups apart (error $4)."
    ${EndIf}
  ${ElseIf} $4 == ${ERROR_ALREADY_EXISTS}
    System::Call 'advapi32::GetSecurityInfo(p r1, i ${SE_KERNEL_OBJECT}, i ${OWNER_SECURITY_INFORMATION}, *p .r6, p 0, p 0, p 0, *p .r8) i .r5'
    ${If} $5 != 0
      StrCpy $0 "busy"
    ${Else}
      Push $1
      StrCpy $0 $6
      Call ${PREFIX}SidText
      Call ${PREFIX}IsTrustedOwner
      System::Call 'kernel32::LocalFree(p r8)'
      StrCpy $0 "busy"
      ${If} $1 == 0
        StrCpy $0 "taken"
        StrCpy $SetupLockNote "Another account made ${GLOBAL_SETUP_MUTEX}; setup goes on."
      ${EndIf}
      Pop $1
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_SETUP_LOCK ""
!insertmacro DEFINE_SETUP_LOCK "un."
